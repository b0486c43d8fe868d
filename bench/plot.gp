# bench/run's picture: for each waiter, what a spawn costs and what it
# keeps private while it waits.  gnuplot -e "data='FILE'; out='SVG'"
set terminal svg size 960,420 dynamic font "sans,12"
set output out
set multiplot layout 1,2
set style data histograms
set style fill solid 0.8 border -1
set boxwidth 0.7
set grid ytics
set yrange [0:*]
set xtics rotate by -30 left
set key off
set title "Wall time per spawn (µs, median)"
plot data using 2:xtic(1) linecolor rgb "#3465a4"
set title "Private memory while waiting (KiB)"
plot data using 3:xtic(1) linecolor rgb "#cc6600"
unset multiplot
