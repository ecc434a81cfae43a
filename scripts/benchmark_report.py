"""Statistics for scripts/benchmark.sh: medians over the rounds, the median of
the pair-by-pair ratios of the first start against each peer, system calls
per entry, the formats a developer could ship instead, and the packing runs
of benchmark_pack.sh. Prints the tables and writes stages.dat and
formats.dat for the charts.

    python3 benchmark_report.py RESULTS_DIR KEY...
"""
import csv
import os
import statistics
import sys

TOOLS = {
    "A": "first start (launcher)",
    "B": "zstd -d -o + tar -xf",
    "C": "zstd -dc | tar -x",
    "D": "zstd -d >/dev/null",
}
FORMATS = {
    "P": "first start (launcher)",
    "Z": "unzip",
    "X": "xz -dc | tar -x",
}
PACKERS = {
    "R": "tar | zstd -19 -T0",
    "RL": "tar | zstd -19 -T0 --long=27",
    "T": "harrowmint-pack pack",
    "N": "harrowmint-pack pack --no-long",
}
DATA_CALLS = {"read", "write", "pread64", "pwrite64", "readv", "writev"}
MIB = 1024 * 1024


def number(text):
    return float(text) if text not in ("", None) else None


def read_meta(path):
    meta = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            meta[key] = value
    return meta


def read_rows(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [r for r in csv.DictReader(f, delimiter="\t") if r.get("round") != "0"]


def paired_ratio(first, second, column="wall_s"):
    """Median of first/second over rows of the same round."""
    by_round = {r["round"]: float(r[column]) for r in second}
    return statistics.median(float(r[column]) / by_round[r["round"]] for r in first if r["round"] in by_round)


def report_packing(results, key):
    rows = [r for r in read_rows(os.path.join(results, "pack.tsv")) if r["payload"] == key]
    if not rows:
        return
    by_tool = {t: [r for r in rows if r["tool"] == t] for t in PACKERS}
    reference = by_tool["R"]
    print(f"  packing, medians over {len(reference)} rounds "
          f"(load average during the runs {statistics.median(float(r['load']) for r in rows):.1f})")
    print(f"  {'':<32} {'wall s':>8} {'user s':>8} {'sys s':>7} {'bytes':>11} {'MiB':>7} "
          f"{'time / R':>9} {'size / R':>9}")
    for tool, label in PACKERS.items():
        mine = by_tool[tool]
        if not mine:
            continue
        size = int(mine[-1]["bytes"])
        print(f"  {tool:<2} {label:<29} {statistics.median(float(r['wall_s']) for r in mine):8.2f} "
              f"{statistics.median(float(r['user_s']) for r in mine):8.1f} "
              f"{statistics.median(float(r['sys_s']) for r in mine):7.2f} {size:11d} {size / MIB:7.2f} "
              f"{paired_ratio(mine, reference):9.3f} {size / int(reference[-1]['bytes']):9.4f}")
    reference_bytes = int(reference[-1]["bytes"])
    tries = [r for r in read_rows(os.path.join(results, "pack-jobs.tsv")) if r["payload"] == key]
    if tries:
        print("  piece sizes tried (zstd -19 -T0 on the tool's tar with -B and ovlog as the tool would set them; "
              "one run each)")
        print(f"  {'long':<5} {'piece':>9} {'ovlog':>6} {'wall s':>8} {'user s':>8} {'MiB':>7} {'size / R':>9}")
        for r in tries:
            piece = "zstd's" if r["job_bytes"] == "0" else f"{int(r['job_bytes']) / MIB:.0f} MiB"
            mark = "  <- the tool's" if r["chosen"] == "1" else ""
            print(f"  {'yes' if r['long'] == '1' else 'no':<5} {piece:>9} {r['overlap_log'] or '-':>6} "
                  f"{float(r['wall_s']):8.2f} {float(r['user_s']):8.1f} {int(r['bytes']) / MIB:7.2f} "
                  f"{int(r['bytes']) / reference_bytes:9.4f}{mark}")


def report_formats(runs, meta, key):
    """Download size and first start of each format; returns the chart's rows."""
    by_tool = {t: sorted((r for r in runs if r["payload"] == key and r["tool"] == t), key=lambda r: int(r["round"]))
               for t in list(FORMATS) + ["A"]}
    if not by_tool["P"]:
        return []
    ours = int(meta["packed_bytes"])
    sizes = {"P": ours, "Z": int(meta["zip_bytes"]), "X": int(meta["xz_bytes"]), "A": int(meta["zst_bytes"])}
    labels = {"P": "harrowmint-pack payload", "Z": "zip -9 -r -y", "X": "tar | xz -9",
              "A": "the payload of A-D (zstd -19, window 2^27, 64 MiB pieces)"}
    print("  what a developer ships: download and first start (medians; ratios to ours pair by pair)")
    print(f"  {'format':<56} {'MiB':>7} {'× ours':>7} {'first start s':>14} {'× ours':>7}")
    rows = []
    for tool in ("P", "Z", "X", "A"):
        wall = statistics.median(float(r["wall_s"]) for r in by_tool[tool])
        ratio = paired_ratio(by_tool[tool], by_tool["P"])
        name = f"{tool} {labels[tool]}; {FORMATS.get(tool, 'first start (launcher)')}"
        print(f"  {name:<56} {sizes[tool] / MIB:7.2f} {sizes[tool] / ours:7.3f} {wall:14.3f} {ratio:7.3f}")
        rows.append((labels[tool] if tool != "A" else "zstd -19 -B64MiB (A)", sizes[tool] / MIB, wall))
    print(f"  the whole bundle harrowmint-pack makes: {int(meta['packed_bundle_bytes']) / MIB:.2f} MiB "
          f"(the launcher {int(meta['launcher_bytes']) / MIB:.2f} MiB, Info.plist, the payload)")
    return rows


def main():
    results, keys = sys.argv[1], sys.argv[2:]
    with open(os.path.join(results, "runs.tsv")) as f:
        runs = [r for r in csv.DictReader(f, delimiter="\t") if r["round"] != "0"]
    with open(os.path.join(results, "syscalls.tsv")) as f:
        calls = list(csv.DictReader(f, delimiter="\t"))

    chart = []
    formats = []
    for key in keys:
        meta = read_meta(os.path.join(results, "meta." + key))
        entries, files = int(meta["entries"]), int(meta["files"])
        print(f'"{key}": {int(meta["tar_bytes"]) / MIB:.0f} MiB of tar, {entries} entries '
              f'({files} files, {meta["dirs"]} folders, {meta["links"]} links), '
              f'payload {int(meta["zst_bytes"]) / MIB:.1f} MiB; from {meta["sources"]}')
        by_tool = {t: sorted((r for r in runs if r["payload"] == key and r["tool"] == t),
                             key=lambda r: int(r["round"])) for t in TOOLS}
        rounds = len(by_tool["A"])

        def median(tool, column):
            values = [number(r[column]) for r in by_tool[tool] if number(r[column]) is not None]
            return statistics.median(values) if values else None

        def ratio(tool):
            pairs = zip(by_tool["A"], by_tool[tool])
            return statistics.median(float(a["wall_s"]) / float(b["wall_s"]) for a, b in pairs)

        print(f"  medians over {rounds} rounds")
        print(f"  {'tool':<24} {'wall s':>8} {'user s':>8} {'sys s':>8} {'peak RSS MiB':>18} {'A / tool':>9}")
        for tool, label in TOOLS.items():
            rss = [median(tool, c) for c in ("rss1_kib", "rss2_kib")]
            rss_text = " + ".join(f"{v / 1024:.1f}" for v in rss if v is not None)
            ratio_text = "" if tool == "A" else f"{ratio(tool):.3f}"
            print(f"  {tool} {label:<22} {median(tool, 'wall_s'):8.3f} {median(tool, 'user_s'):8.2f} "
                  f"{median(tool, 'sys_s'):8.2f} {rss_text:>18} {ratio_text:>9}")
        decompress, untar, wall = median("A", "stage1_s"), median("A", "stage2_s"), median("A", "wall_s")
        rest = statistics.median(float(r["wall_s"]) - float(r["stage1_s"]) - float(r["stage2_s"])
                                 for r in by_tool["A"])
        print(f"  launcher's own lines (medians): decompress {decompress:.3f} s, untar {untar:.3f} s; "
              f"swap, relaunch and process start {rest:.3f} s")
        print(f"  B's stages (medians): zstd -d -o {median('B', 'stage1_s'):.3f} s, "
              f"tar -xf {median('B', 'stage2_s'):.3f} s")

        def traced(tool, process=None):
            rows = [c for c in calls if c["payload"] == key and c["tool"] == tool
                    and (process is None or c["process"] == process)]
            total = sum(int(c["calls"]) for c in rows)
            data = sum(int(c["calls"]) for c in rows if c["syscall"] in DATA_CALLS)
            return total, data

        print(f"  system calls (strace -c -f){'':<8} {'total':>8} {'per entry':>10} "
              f"{'read+write':>11} {'other per file':>15}")
        for label, tool, process in (("A first start", "A", None), ("B zstd -d + tar -xf", "B", None),
                                     ("  B's tar -xf alone", "B", "tar"), ("C zstd -dc | tar -x", "C", None),
                                     ("  C's tar -x alone", "C", "tar"), ("D zstd -d", "D", None)):
            total, data = traced(tool, process)
            print(f"  {label:<35} {total:8d} {total / entries:10.1f} {data:11d} {(total - data) / files:15.2f}")
        formats.append((key, report_formats(runs, meta, key)))
        report_packing(results, key)
        print()
        chart.append((key, [
            ("first start", decompress, untar, rest, 0),
            ("zstd -d -o, tar -xf", median("B", "stage1_s"), median("B", "stage2_s"), 0, 0),
            ("zstd -dc | tar -x", 0, 0, 0, median("C", "wall_s")),
            ("zstd -d >/dev/null", median("D", "wall_s"), 0, 0, 0),
        ]))

    with open(os.path.join(results, "stages.dat"), "w") as f:
        for key, bars in chart:
            f.write(f'# "{key}"\n')
            for label, *values in bars:
                f.write(f'"{label}" ' + " ".join(f"{v:.4f}" for v in values) + "\n")
            f.write("\n\n")
    with open(os.path.join(results, "formats.dat"), "w") as f:
        for key, bars in formats:
            f.write(f'# "{key}": label, download MiB, first start s\n')
            for label, size, wall in bars:
                f.write(f'"{label}" {size:.3f} {wall:.4f}\n')
            f.write("\n\n")
    with open(os.path.join(results, "titles.gp"), "w") as f:
        for index, (key, _) in enumerate(chart):
            meta = read_meta(os.path.join(results, "meta." + key))
            f.write(f'title{index} = "\\"{key}\\": {int(meta["tar_bytes"]) / MIB:.0f} MiB, '
                    f'{meta["entries"]} entries"\n')
        f.write(f"panels = {len(chart)}\n")


main()
