# Time per stage for each tool, one panel per payload, from the medians that
# benchmark_report.py writes. Called by scripts/benchmark.sh with
#   -e "datafile='.../stages.dat'; titles='.../titles.gp'; output='.../chart.png'"
load titles
set terminal pngcairo size 1200,600 font "DejaVu Sans,11"
set output output
set style data histograms
set style histogram rowstacked
set style fill solid 0.85 border -1
set boxwidth 0.6
set grid ytics
set ylabel "seconds (median)"
set xtics rotate by -20 nomirror
# Below the bars, so that the legend never covers one.
set key outside bottom center horizontal maxrows 2
set yrange [0:*]
set multiplot layout 1, panels
do for [i = 0:panels - 1] {
  set title value(sprintf("title%d", i))
  plot datafile index i using 2:xtic(1) title "decompress" linecolor rgb "#3b75af", \
       '' index i using 3 title "untar / tar -x" linecolor rgb "#ef8636", \
       '' index i using 4 title "swap, relaunch, start" linecolor rgb "#9a9a9a", \
       '' index i using 5 title "both at once (pipe)" linecolor rgb "#8d69b8"
}
unset multiplot
