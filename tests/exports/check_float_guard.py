#!/usr/bin/env python3
"""Checks from the shipped object's own code which entries may skip the floating-point guard.

An entry is guarded when its boundary function reads MXCSR. Every entry must be guarded exactly
when the code it runs, its own and everything it reaches by direct calls and jumps, holds an SSE
or AVX floating-point arithmetic, comparison or conversion instruction (the guard's own reads and
writes of MXCSR aside): an unguarded entry with such an instruction computes in the caller's
rounding, flush-to-zero and exception state, and a guarded one without any pays for nothing.
Calls through a register or memory leave the library for a host service, which runs in the
caller's state anyway.

Usage: check_float_guard.py LIBRARY EXPECTED_EXPORTS
"""
import bisect
import re
import subprocess
import sys

ENTRY_ID = re.compile(r"^[0-9a-f]{32}$")
# Mnemonics as objdump prints them (AT&T): packed and scalar arithmetic, comparisons and
# conversions, with or without the VEX or EVEX prefix (and AVX-512's own: vrndscaleps rounds as
# vroundps does); integer vector instructions start with p or vp.
FLOAT_INSTRUCTION = re.compile(
    r"^v?(add|sub|mul|div|sqrt|min|max|round|rcp|rsqrt|hadd|hsub|addsub|dp)(ps|ss|pd|sd)$"
    r"|^v(rndscale|getexp|getmant|scalef|range|reduce|fixupimm|rcp14|rsqrt14)(ps|ss|pd|sd)$"
    r"|^v?u?comis[sd]$"
    r"|^v?cmp[a-z]*(ps|ss|pd|sd)$"
    r"|^v?cvt[a-z0-9]*$"
    r"|^vf(n)?m(add|sub|addsub|subadd)[0-9]*(ps|ss|pd|sd)$")
MXCSR_READ = re.compile(r"^v?stmxcsr$")
PREFIXES = {"addr32", "data16", "rep", "repz", "repnz", "lock", "notrack", "bnd", "cs", "ds"}
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
DIRECT_TARGET = re.compile(r"^([0-9a-f]+) <")
INDIRECT_TARGET = re.compile(r"^\*%(\w+)$")
# A load of a host service's slot, which objdump annotates with the slot's symbol.
SLOT_LOAD = re.compile(r"^0x[0-9a-f]+\(%rip\),%(\w+)\s+# [0-9a-f]+ <_ZN7pixcomp\d+\w+_PtrE>$")
WRITTEN_REGISTER = re.compile(r",%(\w+)(\s|$)")
REGISTER_COPY = re.compile(r"^%(\w+),%(\w+)$")
NOT_WRITING = re.compile(r"^(test|cmp|bt|ucomi|comi|vptest|push)")


def register(name):
    """The 64-bit register that a register name of any width is part of."""
    legacy = re.match(r"^[re]?([abcd])[xlh]$|^[re]?(si|di|bp|sp)l?$", name)
    if legacy:
        return "r" + (legacy.group(1) + "x" if legacy.group(1) else legacy.group(2))
    numbered = re.match(r"^(r\d+)[dwb]?$", name)
    return numbered.group(1) if numbered else name


def functions(library):
    """Every sized function symbol: sorted starts, and (end, name) per start."""
    listing = subprocess.run(["nm", "-S", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    ranges = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) != 4 or fields[2] not in "tTwW":
            continue
        start, size, name = int(fields[0], 16), int(fields[1], 16), fields[3]
        if size == 0:
            continue
        # Of several names for one function, keep the internal one: it says what it is.
        if start not in ranges or ENTRY_ID.match(ranges[start][1]):
            ranges[start] = (start + size, name)
    return sorted(ranges), ranges


def instructions(library):
    """(address, mnemonic, operands) of every instruction, in address order."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", library], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if not match:
            continue
        words = match.group(2).split()
        while words and words[0] in PREFIXES:
            words.pop(0)
        if words:
            found.append((int(match.group(1), 16), words[0], " ".join(words[1:])))
    return found


class Code:
    def __init__(self, library):
        self.starts, self.ranges = functions(library)
        self.code = instructions(library)
        self.addresses = [address for address, _, _ in self.code]

    def function_at(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        if i < 0 or address >= self.ranges[self.starts[i]][0]:
            sys.exit(f"no function holds address {address:#x}")
        return self.starts[i]

    def body(self, start):
        end = self.ranges[start][0]
        first = bisect.bisect_left(self.addresses, start)
        last = bisect.bisect_left(self.addresses, end)
        return self.code[first:last]

    def reads_mxcsr(self, start):
        return any(MXCSR_READ.match(mnemonic) for _, mnemonic, _ in self.body(start))

    def slot_registers(self, body):
        """For each instruction, the registers that hold a service slot's value on every path
        into it within the function: a call through one of them is a call of the host."""
        index = {address: i for i, (address, _, _) in enumerate(body)}
        state = [None] * len(body)  # None: no path seen yet
        if body:
            state[0] = frozenset()
        changed = True
        while changed:
            changed = False
            for i, (address, mnemonic, operands) in enumerate(body):
                if state[i] is None:
                    continue
                out = set(state[i])
                # A call needs no clearing: compiled code never reads a register the callee
                # may change without writing it first, and a call that never returns (a failure
                # report) may be followed by code that only other paths reach.
                written = WRITTEN_REGISTER.search(operands)
                if written and not NOT_WRITING.match(mnemonic):
                    copy = REGISTER_COPY.match(operands)
                    from_slot = SLOT_LOAD.match(operands) or (
                        copy and register(copy.group(1)) in state[i])
                    out.discard(register(written.group(1)))
                    if mnemonic == "mov" and from_slot:
                        out.add(register(written.group(1)))
                successors = []
                if mnemonic not in ("jmp", "ret", "ud2"):
                    successors.append(i + 1)
                target = DIRECT_TARGET.match(operands)
                if mnemonic.startswith("j") and target and int(target.group(1), 16) in index:
                    successors.append(index[int(target.group(1), 16)])
                for successor in successors:
                    if successor >= len(body):
                        continue
                    merged = frozenset(out) if state[successor] is None else (
                        state[successor] & out)
                    if merged != state[successor]:
                        state[successor] = merged
                        changed = True
        return state

    def reach(self, start):
        """What the function runs or reaches: the first float instruction found and the first
        indirect call or jump that is not a host service's, each with where it lies."""
        floating = opaque = None
        seen, pending = {start}, [start]
        while pending:
            function = pending.pop()
            body = self.body(function)
            slots = self.slot_registers(body)
            for (address, mnemonic, operands), held in zip(body, slots):
                where = f"at {address:#x} in {self.ranges[function][1]}"
                if FLOAT_INSTRUCTION.match(mnemonic) and not floating:
                    floating = f"{mnemonic} {where}"
                jump = mnemonic == "call" or mnemonic.startswith("j")
                indirect = INDIRECT_TARGET.match(operands)
                if jump and indirect:
                    if register(indirect.group(1)) not in (held or ()) and not opaque:
                        opaque = f"{mnemonic} {operands} {where}"
                    continue
                target = DIRECT_TARGET.match(operands)
                if jump and target:
                    callee = self.function_at(int(target.group(1), 16))
                    if callee not in seen:
                        seen.add(callee)
                        pending.append(callee)
        return floating, opaque


def main(library, expected):
    with open(expected) as names:
        ids = [name.strip() for name in names if ENTRY_ID.match(name.strip())]
    dynamic = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    address_of = {fields[2]: int(fields[0], 16)
                  for fields in (line.split() for line in dynamic.splitlines()) if len(fields) == 3}
    missing = [entry_id for entry_id in ids if entry_id not in address_of]
    if missing or not ids:
        print(f"FAIL: entries not exported: {missing or 'none expected'}")
        return 1
    code = Code(library)
    failures = 0
    unguarded = 0
    for entry_id in ids:
        start = code.function_at(address_of[entry_id])
        name = code.ranges[start][1]
        guarded = code.reads_mxcsr(start)
        unguarded += not guarded
        floating, opaque = code.reach(start)
        print(f"{entry_id} {'guarded  ' if guarded else 'unguarded'} {name}: "
              f"{floating or 'no float instruction'}"
              f"{'; calls through ' + opaque if opaque else ''}")
        if not guarded and floating:
            print(f"FAIL: {entry_id} runs float arithmetic without the guard ({floating})")
            failures += 1
        if not guarded and opaque:
            print(f"FAIL: {entry_id} runs without the guard and calls code this check cannot "
                  f"follow ({opaque})")
            failures += 1
        if guarded and not floating and not opaque:
            print(f"FAIL: {entry_id} is guarded but runs no float instruction")
            failures += 1
    if failures == 0:
        print(f"float guard: all {len(ids)} entries checked, {unguarded} run without the guard")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
