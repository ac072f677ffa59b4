# Ties every value a host took to the conversion it came from, by recomputing the driver's
# scaling and smoothing over the board's trace. Needs a signal whose conversions all differ
# (a slow ramp under the steps) and trace and host times on the same clock.
#   awk -v M=5 -v S=5 -v full=1280 -v rows=ROWS -v steps=STEPS -f match.awk TRACE HOST_CSV
# ROWS, one line per value: host_ms conversion board_ms age_ms backlog_lines copy
#   (age: from the board sending the newest conversion in the value to the host taking it;
#   backlog: conversions sent by then that the driver had not read yet; copy 1: the slot rule's
#   second copy of a pass)
# STEPS, one line per step of the signal while the host recorded: total_ms smoothing_ms
#   transport_ms. The step is the first conversion at the new level; the value that first
#   reflects it is the first one that moves by more than a tenth of the step; smoothing is the
#   board time from the step to the conversion that moved it, transport the rest (the driver's
#   pacing and line backlog, the block, the host's polling).
function mv(code,   m) {
    if (code >= 8388608) return full * ((code - 8388608) / 8388607)
    m = 8388607 - code
    return -(full * (m / 8388607))
}
function absf(x) { return x < 0 ? -x : x }
function hex(s,   i, v) {
    v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
    return v
}
FNR == NR {
    if ($2 == "CODE") { n++; bt[n] = $1; raw[n] = mv(hex($3)) }
    if ($2 == "DROP" && n > 0) n--
    next
}
FNR == 1 {
    # The driver's median of M (first value fills the window), then mean of S over medians.
    for (i = 1; i <= n; i++) {
        if (i == 1) { for (a = 0; a < M; a++) w[a] = raw[1]; for (a = 0; a < S; a++) u[a] = raw[1] }
        else w[(i - 2) % M] = raw[i]
        for (a = 0; a < M; a++) t[a] = w[a]
        for (a = 1; a < M; a++) { x = t[a]; for (b = a - 1; b >= 0 && t[b] > x; b--) t[b + 1] = t[b]; t[b + 1] = x }
        med = t[int(M / 2)]
        if (i > 1) u[(i - 2) % S] = med
        sum = 0
        for (a = 0; a < S; a++) sum += u[a]
        sm[i] = sum / S
    }
    j = 0; tol = 1e-6; unmatched = 0; sent = 0
    next
}
{
    split($0, f, ","); ht = f[1]; v = f[2]
    if (j == 0) {
        for (k = 1; k <= n && bt[k] <= ht; k++) if (absf(sm[k] - v) < tol) j = k
        if (j == 0) { unmatched++; next }
        first = j; copy = 0
    } else {
        found = 0
        for (k = j; k <= n && k <= j + 400; k++) if (absf(sm[k] - v) < tol) { found = k; break }
        if (!found) { unmatched++; next }
        copy = found == j
        j = found
    }
    while (sent < n && bt[sent + 1] <= ht) sent++
    printf "%.3f %d %.3f %.3f %d %d\n", ht, j, bt[j], ht - bt[j], sent - j, copy > rows
    if (!(j in firstAt)) firstAt[j] = ht
    last = j
}
END {
    for (k = first + 1; k <= last; k++) {
        if (absf(raw[k] - raw[k - 1]) < 50 || absf(raw[k] - raw[k - 1]) > 1000) continue
        step = raw[k] - raw[k - 1]
        # The first move in the step's direction: the last step's mean may still be settling.
        for (r = k; r <= last && (sm[r] - sm[r - 1]) / step <= 0.1; r++);
        for (h = r; h <= last && !(h in firstAt); h++);
        if (h > last) continue
        printf "%.3f %.3f %.3f\n", firstAt[h] - bt[k], bt[r] - bt[k], firstAt[h] - bt[r] > steps
    }
    # The driver fills its windows from its own first conversion: its first values differ.
    if (unmatched) printf "match: %d values matched no conversion\n", unmatched > "/dev/stderr"
}
