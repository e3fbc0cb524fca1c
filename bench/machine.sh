#!/bin/sh
# One line naming the processor the figures were measured on: ratios between
# programs shift from one processor to another (the width of its vector
# units, its divider, its memory), so a figure is quoted with it.
awk -F': ' '
    /^model name/ && !name { name = $2 }
    /^cpu family/ && !family { family = $2 }
    /^model\t/ && !model { model = $2 }
    /^cpu MHz/ && !mhz { mhz = $2 }
    /^flags/ && !flags {
        n = split($2, f, " ")
        for (i = 1; i <= n; i++)
            if (f[i] ~ /^(avx2|fma|avx512f|avx512dq)$/) flags = flags " " f[i]
    }
    END {
        printf "machine: %s (family %s, model %s), %d MHz,%s, %s cores\n",
            name, family, model, mhz, flags, cores
    }' cores="$(nproc)" /proc/cpuinfo
