#!/usr/bin/env bash
# Checks the shipped object stands alone: no NEEDED entries, no undefined dynamic symbols, exactly
# the expected exports, no runtime-library references, no fused or approximate float instructions,
# no x87 or MMX instructions.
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
            grep -E '\s(v?fn?madd|v?fn?msub|vfmaddsub|vfmsubadd|v?rcp(ps|ss)|v?rsqrt(ps|ss))' || true)
[[ -z $forbidden ]] || fail "fused or approximate instructions: $(echo "$forbidden" | head -5)"

# The entries set MXCSR alone for the float arithmetic: an x87 or MMX instruction would run in the
# caller's x87 state, which the library leaves untouched.
x87=$(objdump -d --no-show-raw-insn "$library" |
      grep -E '^\s+[0-9a-f]+:\s+(f[a-z0-9]*|emms)(\s|$)|%mm[0-7]|%st\b|%st\(' || true)
[[ -z $x87 ]] || fail "x87 or MMX instructions: $(echo "$x87" | head -5)"

"$probe" "$library" "$expected" || fail "dlopen/dlsym probe"

if [[ $failures -eq 0 ]]; then echo "exports: all checks passed"; fi
exit $((failures > 0))
