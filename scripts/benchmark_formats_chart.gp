# Download size and first-start time of each format a developer could ship,
# one column per payload, from the medians that benchmark_report.py writes.
# Called by scripts/benchmark.sh with
#   -e "datafile='.../formats.dat'; titles='.../titles.gp'; output='.../chart.png'"
load titles
set terminal pngcairo size 1200,800 font "DejaVu Sans,11"
set output output
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.8
set grid ytics
set xtics rotate by -20 nomirror
set yrange [0:*]
unset key
set multiplot layout 2, panels
do for [i = 0:panels - 1] {
  set title value(sprintf("title%d", i)) . ": download"
  set ylabel "MiB"
  plot datafile index i using 2:xtic(1) linecolor rgb "#3b75af", \
       '' index i using 0:2:(sprintf("%.1f", $2)) with labels offset 0,0.7 notitle
}
do for [i = 0:panels - 1] {
  set title value(sprintf("title%d", i)) . ": first start"
  set ylabel "seconds (median)"
  plot datafile index i using 3:xtic(1) linecolor rgb "#ef8636", \
       '' index i using 0:3:(sprintf("%.2f", $3)) with labels offset 0,0.7 notitle
}
unset multiplot
