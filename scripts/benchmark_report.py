"""Statistics for scripts/benchmark.sh: medians over the rounds, the median of
the pair-by-pair ratios of the first start against each peer, and system
calls per entry. Prints the table and writes stages.dat for the chart.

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


def main():
    results, keys = sys.argv[1], sys.argv[2:]
    with open(os.path.join(results, "runs.tsv")) as f:
        runs = [r for r in csv.DictReader(f, delimiter="\t") if r["round"] != "0"]
    with open(os.path.join(results, "syscalls.tsv")) as f:
        calls = list(csv.DictReader(f, delimiter="\t"))

    chart = []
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
    with open(os.path.join(results, "titles.gp"), "w") as f:
        for index, (key, _) in enumerate(chart):
            meta = read_meta(os.path.join(results, "meta." + key))
            f.write(f'title{index} = "\\"{key}\\": {int(meta["tar_bytes"]) / MIB:.0f} MiB, '
                    f'{meta["entries"]} entries"\n')
        f.write(f"panels = {len(chart)}\n")


main()
