# One line about a recorder's CSV (comment line, header, sample,time_s,value_mV,flag; also the
# older form without the comment and the flag): values, span in seconds, values per second,
# repeats (flag repeat), held values (flag held) and the seconds held (each held stretch from its
# run's first value to its last, as the recorder counts them). Used by run.sh and the Wine demo.
BEGIN { FS = "," }
/^#/ || /^sample,/ { next }
{
    sub(/\r$/, "")
    n++
    if (n == 1) first = $2
    last = $2
    if ($4 == "repeat") repeats++
    if ($4 == "held") { heldValues++; held += $2 - (wasHeld ? prev : runStart) }
    if ($4 == "") runStart = $2
    wasHeld = $4 == "held"
    prev = $2
}
END {
    span = n > 1 ? last - first : 0
    rate = span > 0 ? (n - 1) / span : 0
    printf "%d %.2f %.1f %d %d %.1f\n", n, span, rate, repeats, heldValues, held
}
