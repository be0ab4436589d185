#!/usr/bin/env bash
# Checks the shipped object stands alone: no NEEDED entries, no undefined dynamic symbols, exactly
# the expected exports, no runtime-library references, no fused or approximate float instructions,
# no x87 or MMX instructions, and AVX-512 code only in the sixteen-lane kernels.
# Usage: check_exports.sh LIBRARY EXPECTED_EXPORTS PROBE
set -euo pipefail
library=$1 expected=$2 probe=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

needed=$(readelf -dW "$library" | grep -c '(NEEDED)' || true)
[[ $needed -eq 0 ]] || fail "$needed NEEDED entries: $(readelf -dW "$library" | grep '(NEEDED)')"

undefined=$(nm -D --undefined-only "$library")
[[ -z $undefined ]] || fail "undefined dynamic symbols: $undefined"

if ! diff <(nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort) \
          <(LC_ALL=C sort "$expected") >/tmp/pixcomp-exports-diff.$$; then
    fail "exports differ from $expected (< built, > expected):"
    cat /tmp/pixcomp-exports-diff.$$
fi
rm -f /tmp/pixcomp-exports-diff.$$

runtime=$(nm "$library" 2>/dev/null | grep -E '__cxa_|__stack_chk|__cpu_model|__gxx_personality' || true)
[[ -z $runtime ]] || fail "runtime references: $runtime"

forbidden=$(objdump -d --no-show-raw-insn "$library" |
            grep -E '\s(v?fn?madd|v?fn?msub|vfmaddsub|vfmsubadd|v?rcp(14|28)?(ps|ss|pd|sd)|v?rsqrt(14|28)?(ps|ss|pd|sd)|vexp2p[sd])' || true)
[[ -z $forbidden ]] || fail "fused or approximate instructions: $(echo "$forbidden" | head -5)"

# The entries set MXCSR alone for the float arithmetic: an x87 or MMX instruction would run in the
# caller's x87 state, which the library leaves untouched.
x87=$(objdump -d --no-show-raw-insn "$library" |
      grep -E '^\s+[0-9a-f]+:\s+(f[a-z0-9]*|emms)(\s|$)|%mm[0-7]|%st\b|%st\(' || true)
[[ -z $x87 ]] || fail "x87 or MMX instructions: $(echo "$x87" | head -5)"

# AVX-512 code runs only where set-up finds the processor runs it, and only through the sixteen-
# lane kernel table: every instruction with an EVEX prefix (0x62 after any address-size or segment
# prefix) or on an opmask register lies in a function of the sixteen-lane family. One anywhere else
# (an inline function whose copy built for AVX-512 won the link, say) would fault on a processor
# with AVX2 alone.
wide=$(objdump -d "$library" |
       awk '/^[0-9a-f]+ <.*>:$/ { function_name = $2 }
            /^ +[0-9a-f]+:\t((2e|36|3e|26|64|65|67) )*62 |%k[0-7]/ {
                if (function_name !~ /Avx512/) print function_name }' | sort -u)
[[ -z $wide ]] || fail "AVX-512 code outside the sixteen-lane kernels: $(echo "$wide" | head -5)"
evex=$(objdump -d "$library" | grep -cE '^ +[0-9a-f]+:'$'\t''((2e|36|3e|26|64|65|67) )*62 ' || true)
[[ $evex -gt 0 ]] || fail "no AVX-512 code: the sixteen-lane kernels are missing"

"$probe" "$library" "$expected" || fail "dlopen/dlsym probe"

if [[ $failures -eq 0 ]]; then echo "exports: all checks passed"; fi
exit $((failures > 0))
