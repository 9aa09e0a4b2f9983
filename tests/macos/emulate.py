"""Runs a macOS build of the plug-in, Arvel.mexmaci64 (x86-64) or
Arvel.mexmaca64 (arm64), on the case table, on an emulated CPU.

    /usr/bin/python3 tests/macos/emulate.py MODULE CASES VALUES

No Mach-O loader runs on this machine, so this script is the loader and the
host: it maps the bundle's segments into a Unicorn CPU (python3-unicorn),
applies the rebases, binds every import to a stub whose call is answered
here in Python (the mex and mx functions, an emulated heap, the memory and
string functions, the libm calls, pthread's once/key/mutex functions as
single-threaded no-ops that keep their state, getenv, __cxa_atexit, ...),
runs the static initialisers and then calls mexFunction once for each case
of CASES (tests/plugin_cases.txt), with its arrays made in emulated memory.
Each case's outcome is checked as tests/host/run_cases.cpp checks it, and
the result of each "value" case is compared bit for bit with the value of
the same case in VALUES, the values file of a Linux build's host tests.
An import that the module calls and this host does not answer stops that
call with the import's name. The stand-in host's own cases ("host:") run
too: this host makes arrays that claim a shape without data. A full run
takes 20 to 25 s of one core for either module.

What cannot be run here, and why:
- Threads. getenv reports ARVEL_NUM_THREADS=1, so every estimate runs on
  the calling thread; pthread_create is not answered.
- C++ exceptions that unwind into the host. MATLAB's mexErrMsgTxt unwinds
  through the module; under emulation nothing can unwind from Python into
  the guest's frames, so the message is recorded and the call is stopped
  there. The module's own exceptions would need libSystem's unwinder, which
  is not emulated (the _Unwind_* imports are not answered); none of the
  cases run here throws one.
- The last bits of Apple's libm. log, pow, sin and the other libm calls are
  computed by this machine's libm, so the values compared are those of the
  module's own arithmetic on this libm's results, which the Linux build's
  values share.
- Cases for 32-bit hosts ("host32:"), which these 64-bit modules are not.
"""

import ctypes
import math
import re
import struct
import sys
import time

import unicorn
from unicorn import arm64_const as A64
from unicorn import x86_const as X86


# ---- Mach-O -----------------------------------------------------------------

MH_MAGIC_64 = 0xFEEDFACF
CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C

LC_SEGMENT_64 = 0x19
LC_SYMTAB = 0x2
LC_LOAD_DYLIB = 0xC
LC_LOAD_WEAK_DYLIB = 0x80000018
LC_REEXPORT_DYLIB = 0x8000001F
LC_LOAD_UPWARD_DYLIB = 0x80000023
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x80000022
LC_DYLD_EXPORTS_TRIE = 0x80000033
LC_DYLD_CHAINED_FIXUPS = 0x80000034

S_MOD_INIT_FUNC_POINTERS = 0x9
S_INIT_FUNC_OFFSETS = 0x16


def uleb(data, p):
    value = shift = 0
    while True:
        b = data[p]
        p += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, p


def sleb(data, p):
    value, q = uleb(data, p)
    if data[q - 1] & 0x40:
        value -= 1 << (7 * (q - p))
    return value, q


def cstring(data, p):
    end = data.index(b"\0", p)
    return data[p:end].decode("latin-1"), end + 1


class Segment:
    def __init__(self, name, vmaddr, vmsize, fileoff, filesize):
        self.name, self.vmaddr, self.vmsize = name, vmaddr, vmsize
        self.fileoff, self.filesize = fileoff, filesize
        self.sections = []  # (name, addr, size, flags)


class MachO:
    """The parts of a 64-bit Mach-O bundle a loader needs."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        magic, cpu, _, _, ncmds, _, _, _ = struct.unpack_from("<8I", data)
        if magic != MH_MAGIC_64:
            raise SystemExit("%s: not a 64-bit Mach-O file" % path)
        if cpu not in (CPU_X86_64, CPU_ARM64):
            raise SystemExit("%s: CPU type %#x is neither x86-64 nor arm64" % (path, cpu))
        self.arch = "x86_64" if cpu == CPU_X86_64 else "arm64"
        self.segments = []
        self.dylibs = []  # install names, in ordinal order (ordinal 1 first)
        self.dyld_info = None
        self.exports = b""
        self.symbols = []  # (name, value, defined, external)
        p = 32
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<2I", data, p)
            if cmd == LC_SEGMENT_64:
                name = data[p + 8:p + 24].rstrip(b"\0").decode()
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<4Q", data, p + 24)
                nsects, = struct.unpack_from("<I", data, p + 64)
                seg = Segment(name, vmaddr, vmsize, fileoff, filesize)
                for s in range(nsects):
                    q = p + 72 + 80 * s
                    sect = data[q:q + 16].rstrip(b"\0").decode()
                    addr, sect_size = struct.unpack_from("<2Q", data, q + 32)
                    flags, = struct.unpack_from("<I", data, q + 64)
                    seg.sections.append((sect, addr, sect_size, flags))
                self.segments.append(seg)
            elif cmd in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB,
                         LC_LOAD_UPWARD_DYLIB):
                offset, = struct.unpack_from("<I", data, p + 8)
                self.dylibs.append(cstring(data, p + offset)[0])
            elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
                self.dyld_info = struct.unpack_from("<10I", data, p + 8)
            elif cmd == LC_DYLD_EXPORTS_TRIE:
                off, n = struct.unpack_from("<2I", data, p + 8)
                self.exports = data[off:off + n]
            elif cmd == LC_DYLD_CHAINED_FIXUPS:
                raise SystemExit("%s: chained fixups are not supported by this loader; "
                                 "link with LC_DYLD_INFO_ONLY" % path)
            elif cmd == LC_SYMTAB:
                self._read_symbols(*struct.unpack_from("<4I", data, p + 8))
            p += size
        if self.dyld_info is None:
            raise SystemExit("%s: no LC_DYLD_INFO_ONLY" % path)
        export_off, export_size = self.dyld_info[8:10]
        if export_size:
            self.exports = data[export_off:export_off + export_size]

    def _read_symbols(self, symoff, nsyms, stroff, strsize):
        for i in range(nsyms):
            strx, ntype, _, _, value = struct.unpack_from("<IBBHQ", self.data, symoff + 16 * i)
            if ntype & 0xE0:  # debugging entry
                continue
            name = cstring(self.data, stroff + strx)[0]
            self.symbols.append((name, value, (ntype & 0x0E) == 0x0E, bool(ntype & 1)))

    def opcodes(self, which):
        """The bytes of the rebase, bind, weak-bind or lazy-bind opcodes."""
        index = {"rebase": 0, "bind": 2, "weak": 4, "lazy": 6}[which]
        off, size = self.dyld_info[index:index + 2]
        return self.data[off:off + size]

    def rebases(self):
        """(segment index, offset) of every pointer to slide."""
        ops, p, seg, off, out = self.opcodes("rebase"), 0, 0, 0, []
        while p < len(ops):
            op, imm = ops[p] & 0xF0, ops[p] & 0x0F
            p += 1
            if op == 0x00:  # DONE
                break
            elif op == 0x10:  # SET_TYPE_IMM
                if imm != 1:
                    raise SystemExit("rebase of type %d is not supported" % imm)
            elif op == 0x20:  # SET_SEGMENT_AND_OFFSET_ULEB
                seg = imm
                off, p = uleb(ops, p)
            elif op == 0x30:  # ADD_ADDR_ULEB
                n, p = uleb(ops, p)
                off += n
            elif op == 0x40:  # ADD_ADDR_IMM_SCALED
                off += imm * 8
            elif op == 0x50:  # DO_REBASE_IMM_TIMES
                for _ in range(imm):
                    out.append((seg, off))
                    off += 8
            elif op == 0x60:  # DO_REBASE_ULEB_TIMES
                n, p = uleb(ops, p)
                for _ in range(n):
                    out.append((seg, off))
                    off += 8
            elif op == 0x70:  # DO_REBASE_ADD_ADDR_ULEB
                n, p = uleb(ops, p)
                out.append((seg, off))
                off += n + 8
            elif op == 0x80:  # DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
                n, p = uleb(ops, p)
                skip, p = uleb(ops, p)
                for _ in range(n):
                    out.append((seg, off))
                    off += skip + 8
            else:
                raise SystemExit("unknown rebase opcode %#x" % op)
        return out

    def binds(self, which):
        """(segment index, offset, symbol, ordinal, addend, flags) of every
        pointer bound by the bind, weak-bind or lazy-bind opcodes. The lazy
        stream ends each entry with DONE and goes on; the others stop there."""
        ops, p, out = self.opcodes(which), 0, []
        seg = off = ordinal = addend = flags = 0
        symbol = None
        while p < len(ops):
            op, imm = ops[p] & 0xF0, ops[p] & 0x0F
            p += 1
            if op == 0x00:  # DONE
                if which != "lazy":
                    break
            elif op == 0x10:  # SET_DYLIB_ORDINAL_IMM
                ordinal = imm
            elif op == 0x20:  # SET_DYLIB_ORDINAL_ULEB
                ordinal, p = uleb(ops, p)
            elif op == 0x30:  # SET_DYLIB_SPECIAL_IMM: 0, -1, -2, -3
                ordinal = (imm | 0xF0) - 0x100 if imm else 0
            elif op == 0x40:  # SET_SYMBOL_TRAILING_FLAGS_IMM
                flags = imm
                symbol, p = cstring(ops, p)
            elif op == 0x50:  # SET_TYPE_IMM
                if imm != 1:
                    raise SystemExit("bind of type %d is not supported" % imm)
            elif op == 0x60:  # SET_ADDEND_SLEB
                addend, p = sleb(ops, p)
            elif op == 0x70:  # SET_SEGMENT_AND_OFFSET_ULEB
                seg = imm
                off, p = uleb(ops, p)
            elif op == 0x80:  # ADD_ADDR_ULEB
                n, p = uleb(ops, p)
                off = (off + n) & 0xFFFFFFFFFFFFFFFF
            elif op == 0x90:  # DO_BIND
                out.append((seg, off, symbol, ordinal, addend, flags))
                off += 8
            elif op == 0xA0:  # DO_BIND_ADD_ADDR_ULEB
                n, p = uleb(ops, p)
                out.append((seg, off, symbol, ordinal, addend, flags))
                off = (off + 8 + n) & 0xFFFFFFFFFFFFFFFF
            elif op == 0xB0:  # DO_BIND_ADD_ADDR_IMM_SCALED
                out.append((seg, off, symbol, ordinal, addend, flags))
                off += 8 + imm * 8
            elif op == 0xC0:  # DO_BIND_ULEB_TIMES_SKIPPING_ULEB
                n, p = uleb(ops, p)
                skip, p = uleb(ops, p)
                for _ in range(n):
                    out.append((seg, off, symbol, ordinal, addend, flags))
                    off += 8 + skip
            else:
                raise SystemExit("unknown bind opcode %#x" % op)
        return out

    def export(self, name):
        """The image offset of an exported symbol, from the exports trie."""
        trie, node, rest = self.exports, 0, name
        while trie:
            terminal, p = uleb(trie, node)
            if not rest:
                if terminal == 0:
                    return None
                flags, q = uleb(trie, p)
                if flags & 0x18:  # re-export, or stub and resolver
                    raise SystemExit("%s is a re-export or a resolver" % name)
                return uleb(trie, q)[0]
            p += terminal
            children = trie[p]
            p += 1
            for _ in range(children):
                label, p = cstring(trie, p)
                child, p = uleb(trie, p)
                if rest.startswith(label):
                    node, rest = child, rest[len(label):]
                    break
            else:
                return None
        return None

    def library(self, ordinal):
        if 1 <= ordinal <= len(self.dylibs):
            return self.dylibs[ordinal - 1].rsplit("/", 1)[-1]
        return {0: "(self)", -1: "(main executable)", -2: "(flat lookup)",
                -3: "(weak lookup)"}.get(ordinal, "(ordinal %d)" % ordinal)


# ---- The emulated process -----------------------------------------------------

IMAGE_BASE = 0x100000000
STUB_BASE = 0x200000000        # one 16-byte slot of code per import
STUB_SIZE = 0x10000
HELPER_BASE = 0x200100000      # the trampoline and the return address
DATA_BASE = 0x210000000        # the host's own data: names, errno, ...
DATA_SIZE = 0x100000
HEAP_BASE = 0x300000000
HEAP_SIZE = 0x100000000        # 4 GiB, backed by the host only where touched
STACK_TOP = 0x7FF000000000
STACK_SIZE = 0x800000

MASK64 = 0xFFFFFFFFFFFFFFFF
CALL_TIME_LIMIT = 300  # seconds for one call; the longest case takes a few

# ret; and the trampoline that returns 0 to a caller after a call back into
# the module (see call_back): pops what was pushed, clears the result.
RET = {"x86_64": b"\xc3", "arm64": struct.pack("<I", 0xD65F03C0)}
TRAMPOLINE = {
    "x86_64": b"\x48\x83\xc4\x08" b"\x31\xc0" b"\xc3",  # add rsp,8; xor eax,eax; ret
    "arm64": struct.pack("<3I", 0xF84107FE, 0xD2800000, 0xD65F03C0),
    # ldr x30,[sp],#16; mov x0,#0; ret
}

# macOS's values
EBUSY = 16
PTHREAD_MUTEX_RECURSIVE = 2


class Stop(Exception):
    """Ends the emulated call: an unanswered import, abort, a fault."""


class HostError(Exception):
    """mexErrMsgTxt's report."""

    def __init__(self, message):
        Exception.__init__(self, message)
        self.message = message


class Args:
    """The arguments of a call that reached a stub: fixed ones from the
    registers, variadic ones as the calling convention places them."""

    def __init__(self, cpu):
        self.cpu = cpu

    def int(self, i):
        return self.cpu.reg_read(self.cpu.int_regs[i])

    def i32(self, i):
        v = self.int(i) & 0xFFFFFFFF
        return v - (1 << 32) if v & 0x80000000 else v

    def double(self, i):
        bits = self.cpu.reg_read(self.cpu.float_regs[i]) & MASK64
        return struct.unpack("<d", struct.pack("<Q", bits))[0]

    def varargs(self, fixed_ints):
        """The variadic arguments after fixed_ints integer arguments (and no
        fixed floating-point ones). System V passes them in the registers
        left, then on the stack; Apple's arm64 ABI passes them all on the
        stack, each in an 8-byte slot."""
        cpu = self.cpu
        sp = cpu.reg_read(cpu.sp_reg)
        if cpu.arch == "arm64":
            return VarArgs(cpu, [], [], sp)
        ints = [self.int(i) for i in range(fixed_ints, 6)]
        floats = [cpu.reg_read(X86.UC_X86_REG_XMM0 + i) & MASK64 for i in range(8)]
        return VarArgs(cpu, ints, floats, sp + 8)  # above the return address

    def va_list(self, i):
        """The va_list passed as argument i (vfprintf's): on arm64 a pointer
        to the next slot, on x86-64 System V's register save area."""
        cpu, p = self.cpu, self.int(i)
        if cpu.arch == "arm64":
            return VarArgs(cpu, [], [], p)
        gp, fp, overflow, save = struct.unpack("<IIQQ", cpu.mem_read(p, 24))
        ints = [cpu.u64(save + o) for o in range(gp, 48, 8)]
        floats = [cpu.u64(save + o) for o in range(fp, 176, 16)]
        return VarArgs(cpu, ints, floats, overflow)


class VarArgs:
    def __init__(self, cpu, ints, floats, stack):
        self.cpu, self.ints, self.floats, self.stack = cpu, ints, floats, stack

    def _slot(self):
        v = self.cpu.u64(self.stack)
        self.stack += 8
        return v

    def int(self):
        return self.ints.pop(0) if self.ints else self._slot()

    def double(self):
        bits = self.floats.pop(0) if self.floats else self._slot()
        return struct.unpack("<d", struct.pack("<Q", bits))[0]


FORMAT = re.compile(rb"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d*))?(hh|h|ll|l|z|j|t|L)?([diouxXeEfFgGcsp%])")


def c_format(cpu, fmt, args):
    """printf's formatting of the conversions C code uses here."""
    out, pos = [], 0
    for m in FORMAT.finditer(fmt):
        out.append(fmt[pos:m.start()])
        pos = m.end()
        flags, width, prec, length, conv = m.groups()
        conv = conv.decode()
        if conv == "%":
            out.append(b"%")
            continue
        form = "%" + flags.decode()
        if width == b"*":
            width = str(ctypes.c_int32(args.int()).value).encode()
        form += (width or b"").decode()
        if prec is not None:
            if prec == b"*":
                prec = str(max(0, ctypes.c_int32(args.int()).value)).encode()
            form += "." + (prec.decode() or "0")
        if conv in "eEfFgG":
            if length == b"L":
                raise Stop("printf of a long double")
            out.append((form + conv) % args.double())
        elif conv == "s":
            out.append((form + "s") % cpu.string(args.int()).decode("latin-1"))
        elif conv == "c":
            out.append((form + "c") % (args.int() & 0xFF))
        elif conv == "p":
            out.append((form + "#x") % args.int())
        else:
            bits = {b"hh": 8, b"h": 16, None: 32}.get(length, 64)
            v = args.int() & ((1 << bits) - 1)
            if conv in "di" and v >> (bits - 1):
                v -= 1 << bits
            out.append((form + ("d" if conv in "diu" else conv)) % v)
    out.append(fmt[pos:])
    return b"".join(s if isinstance(s, bytes) else s.encode("latin-1") for s in out)


class Heap:
    """malloc's memory in the emulated address space: a bump pointer, and
    freed blocks kept by size for reuse. Freeing an unknown or freed
    pointer stops the call."""

    def __init__(self):
        self.top, self.live, self.free_lists = HEAP_BASE, {}, {}

    def alloc(self, size, align=16):
        size = max(16, (size + 15) & ~15)
        if size > HEAP_SIZE:
            return 0
        free = self.free_lists.get(size)
        if free and align <= 16:
            p = free.pop()
        else:
            p = (self.top + align - 1) & -align
            if p + size > HEAP_BASE + HEAP_SIZE:
                return 0
            self.top = p + size
        self.live[p] = size
        return p

    def free(self, p):
        if p == 0:
            return
        size = self.live.pop(p, None)
        if size is None:
            raise Stop("free of %#x, which is no live block" % p)
        self.free_lists.setdefault(size, []).append(p)

    def size(self, p):
        if p not in self.live:
            raise Stop("realloc of %#x, which is no live block" % p)
        return self.live[p]


# mxClassID values (src/mex/mexApi.h)
LOGICAL, CHAR, DOUBLE, SINGLE, INT32 = 3, 4, 6, 7, 12


class MxArray:
    """An array as this host's mx functions see it; its handle is a small
    block of emulated memory, its data (if any) another."""

    # element sizes by class, 1 for the classes not named
    SIZES = {DOUBLE: 8, 14: 8, 15: 8, SINGLE: 4, INT32: 4, 13: 4, 10: 2, 11: 2, CHAR: 2}

    def __init__(self, m, n, class_id, complex_, sparse, pr, pi, created):
        self.m, self.n, self.class_id = m, n, class_id
        self.complex, self.sparse, self.created = complex_, sparse, created
        self.pr, self.pi = pr, pi


class Emulator:
    def __init__(self, path):
        self.macho = mo = MachO(path)
        self.arch = mo.arch
        if self.arch == "x86_64":
            self.uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
            self.int_regs = [X86.UC_X86_REG_RDI, X86.UC_X86_REG_RSI, X86.UC_X86_REG_RDX,
                             X86.UC_X86_REG_RCX, X86.UC_X86_REG_R8, X86.UC_X86_REG_R9]
            self.float_regs = [X86.UC_X86_REG_XMM0 + i for i in range(8)]
            self.ret_reg, self.fret_reg = X86.UC_X86_REG_RAX, X86.UC_X86_REG_XMM0
            self.sp_reg, self.pc_reg = X86.UC_X86_REG_RSP, X86.UC_X86_REG_RIP
        else:
            self.uc = unicorn.Uc(unicorn.UC_ARCH_ARM64, unicorn.UC_MODE_ARM)
            # Apple's arm64 code uses ARMv8.1 atomics and later instructions.
            self.uc.ctl_set_cpu_model(A64.UC_CPU_ARM64_MAX)
            self.int_regs = [A64.UC_ARM64_REG_X0 + i for i in range(8)]
            self.float_regs = [A64.UC_ARM64_REG_D0 + i for i in range(8)]
            self.ret_reg, self.fret_reg = A64.UC_ARM64_REG_X0, A64.UC_ARM64_REG_D0
            self.sp_reg, self.pc_reg = A64.UC_ARM64_REG_SP, A64.UC_ARM64_REG_PC
            self.uc.reg_write(A64.UC_ARM64_REG_CPACR_EL1, 3 << 20)  # FP and SIMD on
        self.heap = Heap()
        self.arrays = {}          # handle -> MxArray
        self.printed = b""
        self.atexit = []
        self.once_done = set()
        self.keys, self.specific = 0, {}
        self.mutexes, self.mutex_attrs = {}, {}
        self.fault = None
        self.libm = ctypes.CDLL("libm.so.6")
        self._load()

    # -- memory
    def mem_read(self, addr, size):
        return bytes(self.uc.mem_read(addr, size))

    def mem_write(self, addr, data):
        self.uc.mem_write(addr, bytes(data))

    def reg_read(self, reg):
        return self.uc.reg_read(reg)

    def u64(self, addr):
        return struct.unpack("<Q", self.mem_read(addr, 8))[0]

    def put_u64(self, addr, value):
        self.mem_write(addr, struct.pack("<Q", value & MASK64))

    def string(self, addr, limit=1 << 20):
        if addr == 0:
            return b"(null)"
        out = b""
        while len(out) < limit:
            chunk = self.mem_read(addr + len(out), 0x1000 - ((addr + len(out)) & 0xFFF))
            end = chunk.find(b"\0")
            if end >= 0:
                return (out + chunk[:end])[:limit]
            out += chunk
        return out[:limit]

    def data_alloc(self, size, content=b""):
        p = self.data_top
        self.data_top = (p + max(size, len(content)) + 15) & ~15
        self.mem_write(p, content)
        return p

    # -- loading
    def _load(self):
        mo, uc = self.macho, self.uc
        segs = [s for s in mo.segments if s.vmsize and s.name != "__PAGEZERO"]
        top = max(s.vmaddr + s.vmsize for s in segs)
        self.slide = IMAGE_BASE - min(s.vmaddr for s in segs)
        self.image_end = IMAGE_BASE + ((top - min(s.vmaddr for s in segs) + 0x3FFF) & ~0x3FFF)
        uc.mem_map(IMAGE_BASE, self.image_end - IMAGE_BASE)
        for s in segs:
            if s.name != "__LINKEDIT" and s.filesize:
                self.mem_write(s.vmaddr + self.slide, mo.data[s.fileoff:s.fileoff + s.filesize])

        for seg, off in mo.rebases():
            addr = mo.segments[seg].vmaddr + off + self.slide
            self.put_u64(addr, self.u64(addr) + self.slide)

        uc.mem_map(DATA_BASE, DATA_SIZE)
        self.data_top = DATA_BASE
        uc.mem_map(HEAP_BASE, HEAP_SIZE)
        uc.mem_map(STACK_TOP - STACK_SIZE, STACK_SIZE + 0x10000)
        self.errno = self.data_alloc(16)
        self.name_buffer = self.data_alloc(4096)
        self.unset = self.data_alloc(16)       # what unwritten output slots hold
        self.thread_self = self.data_alloc(256)
        self.stderr_file = self.data_alloc(256)
        self.env = {b"ARVEL_NUM_THREADS": self.data_alloc(8, b"1\0")}
        # The data imports the module may reference.
        self.data_imports = {
            "___stack_chk_guard": self.data_alloc(16, struct.pack("<Q", 0x2F8A5C3D9E1B7460)),
            "___stderrp": self.data_alloc(8, struct.pack("<Q", self.stderr_file)),
        }

        # Every other import is a slot of code: `ret`, with a hook before it
        # that answers the call. Slots are executable but not readable, so
        # that reading a function as data faults with the import's name.
        self.imports, self.defined = [], {n for n, _, d, _ in mo.symbols if d}
        # Lazy pointers are bound now, as dyld does for BIND_AT_LOAD. Weak
        # binds coalesce the module's weak definitions with other images';
        # the stubs define none, so the module keeps its own.
        bound = mo.binds("bind") + mo.binds("lazy")
        bound += [b for b in mo.binds("weak") if b[2] not in self.defined]
        self.import_slot = {}
        for seg, off, symbol, ordinal, addend, _ in bound:
            if symbol in self.data_imports:
                target = self.data_imports[symbol]
            else:
                if symbol not in self.import_slot:
                    self.import_slot[symbol] = len(self.imports)
                    self.imports.append((symbol, mo.library(ordinal)))
                target = STUB_BASE + 16 * self.import_slot[symbol]
            self.put_u64(mo.segments[seg].vmaddr + off + self.slide, target + addend)
        if 16 * len(self.imports) > STUB_SIZE:
            raise SystemExit("too many imports")
        uc.mem_map(STUB_BASE, STUB_SIZE, unicorn.UC_PROT_EXEC)
        uc.mem_write(STUB_BASE, RET[self.arch].ljust(16, b"\0") * len(self.imports))
        self.handlers = [self._handler(name) for name, _ in self.imports]
        uc.mem_map(HELPER_BASE, 0x1000, unicorn.UC_PROT_EXEC)
        uc.mem_write(HELPER_BASE, TRAMPOLINE[self.arch])
        self.trampoline, self.exit_address = HELPER_BASE, HELPER_BASE + 0x100
        if self.imports:
            uc.hook_add(unicorn.UC_HOOK_CODE, self._on_stub, begin=STUB_BASE,
                        end=STUB_BASE + 16 * len(self.imports) - 1)
        uc.hook_add(unicorn.UC_HOOK_MEM_INVALID, self._on_fault)

        offset = mo.export("_mexFunction")
        if offset is None:
            raise SystemExit("the module exports no _mexFunction")
        self.mex_function = IMAGE_BASE + offset

        # Symbols by address, to name the function a fault happened in.
        self.by_address = sorted((v + self.slide, n) for n, v, d, _ in mo.symbols if d)

        self.initializers = []
        for seg in mo.segments:
            for _, addr, size, flags in seg.sections:
                kind, addr = flags & 0xFF, addr + self.slide
                if kind == S_MOD_INIT_FUNC_POINTERS:
                    self.initializers += [self.u64(addr + i) for i in range(0, size, 8)]
                elif kind == S_INIT_FUNC_OFFSETS:
                    self.initializers += [IMAGE_BASE + o for o in
                                          struct.unpack("<%dI" % (size // 4), self.mem_read(addr, size))]

    def where(self, addr):
        """The symbol an address of the module lies in, for messages."""
        if STUB_BASE <= addr < STUB_BASE + 16 * len(self.imports):
            return "import %s" % self.imports[(addr - STUB_BASE) // 16][0]
        if not IMAGE_BASE <= addr < self.image_end:
            return "%#x" % addr
        best = None
        for a, n in self.by_address:
            if a > addr:
                break
            best = (a, n)
        return "%s+%#x" % (best[1], addr - best[0]) if best else "%#x" % addr

    def _on_fault(self, uc, access, addr, size, value, _):
        self.fault = "%s of %d bytes at %s, from %s" % (
            "write" if access in (unicorn.UC_MEM_WRITE_UNMAPPED, unicorn.UC_MEM_WRITE_PROT) else
            "fetch" if access in (unicorn.UC_MEM_FETCH_UNMAPPED, unicorn.UC_MEM_FETCH_PROT) else "read",
            size, self.where(addr), self.where(uc.reg_read(self.pc_reg)))
        return False

    # -- calls
    def call(self, function, *ints):
        """Runs function(ints...) in the module until it returns. Raises
        HostError when mexErrMsgTxt was called, Stop on anything else that
        ended the call early."""
        uc = self.uc
        for reg, v in zip(self.int_regs, ints):
            uc.reg_write(reg, v & MASK64)
        if self.arch == "x86_64":
            sp = STACK_TOP - 8  # the return address; rsp + 8 is 16-aligned
            self.put_u64(sp, self.exit_address)
        else:
            sp = STACK_TOP
            uc.reg_write(A64.UC_ARM64_REG_X30, self.exit_address)
        uc.reg_write(self.sp_reg, sp)
        self.stopped, self.fault = None, None
        try:
            uc.emu_start(function, self.exit_address, timeout=CALL_TIME_LIMIT * 1000000)
        except unicorn.UcError as e:
            raise Stop("%s: %s" % (e, self.fault or "at " + self.where(uc.reg_read(self.pc_reg))))
        if self.stopped is not None:
            raise self.stopped
        if uc.reg_read(self.pc_reg) != self.exit_address:
            raise Stop("still running after %d s, at %s" % (
                CALL_TIME_LIMIT, self.where(uc.reg_read(self.pc_reg))))

    def call_back(self, function):
        """From a stub: calls function() of the module, then returns 0 to the
        stub's caller, through the trampoline."""
        uc = self.uc
        sp = uc.reg_read(self.sp_reg)
        if self.arch == "x86_64":
            # The caller's return address is at sp; the trampoline's goes 16
            # below it (a spare slot between keeps the stack aligned).
            self.put_u64(sp - 16, self.trampoline)
            uc.reg_write(self.sp_reg, sp - 16)
        else:
            self.put_u64(sp - 16, uc.reg_read(A64.UC_ARM64_REG_X30))
            uc.reg_write(self.sp_reg, sp - 16)
            uc.reg_write(A64.UC_ARM64_REG_X30, self.trampoline)
        uc.reg_write(self.pc_reg, function)

    def _on_stub(self, uc, address, size, _):
        index = (address - STUB_BASE) // 16
        try:
            result = self.handlers[index](Args(self))
        except (HostError, Stop) as e:
            self.stopped = e
            uc.emu_stop()
            return
        if result is None:
            return
        if isinstance(result, float):
            uc.reg_write(self.fret_reg, struct.unpack("<Q", struct.pack("<d", result))[0])
        else:
            uc.reg_write(self.ret_reg, int(result) & MASK64)

    def _handler(self, symbol):
        name = symbol[1:] if symbol.startswith("_") else symbol
        handler = getattr(self, "c_" + name, None)
        if handler is not None:
            return handler
        if name in LIBM:
            return self._libm(name, LIBM[name])

        def unanswered(args):
            raise Stop("call of %s, which this host does not answer" % symbol)
        return unanswered

    def _libm(self, name, doubles):
        """A libm call computed by this machine's libm."""
        f = getattr(self.libm, name)
        f.restype = ctypes.c_double
        f.argtypes = [ctypes.c_double] * doubles
        return lambda a: f(*[a.double(i) for i in range(doubles)])

    # -- libmex
    def c_mexFunctionName(self, a):
        return self.name_buffer

    def c_mexPrintf(self, a):
        text = c_format(self, self.string(a.int(0)), a.varargs(1))
        self.printed += text
        return len(text)

    def c_mexEvalString(self, a):
        # Asked only after an interrupt or with progress lines, neither of
        # which the emulated calls have.
        return 0

    def c_mexErrMsgTxt(self, a):
        # MATLAB unwinds from here through the module to the host. No frame
        # of the module can be unwound from Python, so the call ends here:
        # whatever the module held at this point (its locals, any heap
        # blocks) is leaked, which a test of the outcome can afford.
        raise HostError(self.string(a.int(0)).decode("latin-1"))

    # -- libmx
    def array(self, handle):
        if handle not in self.arrays:
            raise Stop("%#x is no array" % handle)
        return self.arrays[handle]

    def make_array(self, m, n, class_id, complex_, sparse, values, created=False):
        """An array as the stand-in libmx makes it: sparse arrays hold one
        element per column, other classes a zeroed buffer of their element
        size; values None claims the shape without data."""
        pr = pi = 0
        if values is not None:
            count = n if sparse else m * n
            nbytes = count * MxArray.SIZES.get(class_id, 1)
            pr = self.heap.alloc(max(nbytes, 1))
            self.mem_write(pr, bytes(nbytes))
            if class_id == DOUBLE and values:
                self.mem_write(pr, struct.pack("<%dd" % count, *values[:count]))
            if class_id == CHAR and values:
                self.mem_write(pr, struct.pack("<%dH" % count, *[int(v) for v in values[:count]]))
            if complex_:
                pi = self.heap.alloc(max(nbytes, 1))
                self.mem_write(pi, bytes(nbytes))
        handle = self.heap.alloc(64)
        self.arrays[handle] = MxArray(m, n, class_id, complex_, sparse, pr, pi, created)
        return handle

    def destroy_array(self, handle):
        a = self.arrays.pop(handle)
        self.heap.free(a.pr)
        self.heap.free(a.pi)
        self.heap.free(handle)

    def c_mxGetM(self, a):
        return self.array(a.int(0)).m

    def c_mxGetN(self, a):
        return self.array(a.int(0)).n

    def c_mxGetPr(self, a):
        return self.array(a.int(0)).pr

    def c_mxIsDouble(self, a):
        return self.array(a.int(0)).class_id == DOUBLE

    def c_mxIsComplex(self, a):
        return self.array(a.int(0)).complex

    def c_mxIsSparse(self, a):
        return self.array(a.int(0)).sparse

    def c_mxCreateNumericMatrix_730(self, a):
        m, n, class_id, flag = a.int(0), a.int(1), a.i32(2), a.i32(3)
        return self.make_array(m, n, class_id, flag == 1, False, [], created=True)

    def c_mxIsChar(self, a):
        return self.array(a.int(0)).class_id == CHAR

    def c_mxGetString_730(self, a):
        arr, buffer, length = self.array(a.int(0)), a.int(1), a.int(2)
        if length == 0:
            return 1
        if arr.class_id != CHAR or not arr.pr:
            self.mem_write(buffer, b"\0")
            return 1
        count = arr.m * arr.n
        codes = struct.unpack("<%dH" % count, self.mem_read(arr.pr, 2 * count)) if count else ()
        text = bytes(c & 0xFF for c in codes[:length - 1])
        self.mem_write(buffer, text + b"\0")
        return 0 if len(text) == count else 1

    def c_mxDestroyArray(self, a):
        if a.int(0):
            self.destroy_array(a.int(0))
        return 0

    # -- the C library's heap, memory and strings
    def c_malloc(self, a):
        return self.heap.alloc(a.int(0))

    def c_calloc(self, a):
        size = a.int(0) * a.int(1)
        p = self.heap.alloc(size)
        if p:
            self.mem_write(p, bytes(size))
        return p

    def c_aligned_alloc(self, a):
        return self.heap.alloc(a.int(1), max(16, a.int(0)))

    def c_realloc(self, a):
        old, size = a.int(0), a.int(1)
        p = self.heap.alloc(size)
        if old and p:
            self.mem_write(p, self.mem_read(old, min(size, self.heap.size(old))))
            self.heap.free(old)
        return p

    def c_free(self, a):
        self.heap.free(a.int(0))

    def c_memcpy(self, a):
        d, s, n = a.int(0), a.int(1), a.int(2)
        if n:
            self.mem_write(d, self.mem_read(s, n))
        return d

    c_memmove = c_memcpy

    def c_memset(self, a):
        d, n = a.int(0), a.int(2)
        if n:
            self.mem_write(d, bytes([a.int(1) & 0xFF]) * n)
        return d

    def c_memset_pattern16(self, a):
        # Fills n bytes with the 16-byte pattern, repeated.
        d, pattern, n = a.int(0), self.mem_read(a.int(1), 16), a.int(2)
        if n:
            self.mem_write(d, (pattern * (n // 16 + 1))[:n])

    def c_bzero(self, a):
        if a.int(1):
            self.mem_write(a.int(0), bytes(a.int(1)))

    c___bzero = c_bzero

    def c_memcmp(self, a):
        x, y = self.mem_read(a.int(0), a.int(2)), self.mem_read(a.int(1), a.int(2))
        return next((p - q for p, q in zip(x, y) if p != q), 0)

    def c_memchr(self, a):
        s, c, n = a.int(0), a.int(1) & 0xFF, a.int(2)
        i = self.mem_read(s, n).find(bytes([c]))
        return s + i if i >= 0 else 0

    def c_strlen(self, a):
        return len(self.string(a.int(0)))

    def c_strnlen(self, a):
        return len(self.string(a.int(0), a.int(1)))

    def c_strcmp(self, a):
        x, y = self.string(a.int(0)) + b"\0", self.string(a.int(1)) + b"\0"
        return next((p - q for p, q in zip(x, y) if p != q), 0)

    def c_strncmp(self, a):
        n = a.int(2)
        x, y = self.string(a.int(0), n) + b"\0", self.string(a.int(1), n) + b"\0"
        return next((p - q for p, q in zip(x[:n], y[:n]) if p != q), 0)

    def c_snprintf(self, a):
        buf, size = a.int(0), a.int(1)
        text = c_format(self, self.string(a.int(2)), a.varargs(3))
        if size:
            self.mem_write(buf, text[:size - 1] + b"\0")
        return len(text)

    def c_clock_gettime(self, a):
        # The steady clock of a call's progress lines: this machine's.
        t = time.monotonic_ns()
        self.put_u64(a.int(1), t // 1000000000)
        self.put_u64(a.int(1) + 8, t % 1000000000)
        return 0

    def c_dlsym(self, a):
        # No host's interrupt state in this process: the module runs as
        # where neither host's symbol exists.
        return 0

    def c_getenv(self, a):
        return self.env.get(self.string(a.int(0)), 0)

    def c___error(self, a):
        return self.errno

    # The frexp and ldexp of this machine's libm, like the other libm calls.
    def c_frexp(self, a):
        e = ctypes.c_int()
        f = self.libm.frexp
        f.restype, f.argtypes = ctypes.c_double, [ctypes.c_double, ctypes.POINTER(ctypes.c_int)]
        value = f(a.double(0), ctypes.byref(e))
        self.mem_write(a.int(0), struct.pack("<i", e.value))
        return value

    def c_ldexp(self, a):
        f = self.libm.ldexp
        f.restype, f.argtypes = ctypes.c_double, [ctypes.c_double, ctypes.c_int]
        return f(a.double(0), a.i32(0))

    # -- what the C++ runtime calls on its way to abort: shown on stderr
    def c_fwrite(self, a):
        n = a.int(1) * a.int(2)
        sys.stderr.write(self.mem_read(a.int(0), n).decode("latin-1"))
        return a.int(2)

    def c_fputc(self, a):
        sys.stderr.write(chr(a.int(0) & 0xFF))
        return a.int(0) & 0xFF

    def c_vfprintf(self, a):
        text = c_format(self, self.string(a.int(1)), a.va_list(2))
        sys.stderr.write(text.decode("latin-1"))
        return len(text)

    def c_abort(self, a):
        raise Stop("abort")

    def c___stack_chk_fail(self, a):
        raise Stop("stack protector: the stack was overwritten")

    def c___cxa_atexit(self, a):
        self.atexit.append((a.int(0), a.int(1)))  # run at exit, which never comes
        return 0

    # -- pthread, for one thread
    def c_pthread_once(self, a):
        control, function = a.int(0), a.int(1)
        if control not in self.once_done:
            self.once_done.add(control)
            self.call_back(function)
        return 0

    def c_pthread_key_create(self, a):
        self.keys += 1
        self.put_u64(a.int(0), self.keys)
        return 0

    def c_pthread_getspecific(self, a):
        return self.specific.get(a.int(0), 0)

    def c_pthread_setspecific(self, a):
        self.specific[a.int(0)] = a.int(1)
        return 0

    def c_pthread_self(self, a):
        return self.thread_self

    def c_pthread_mach_thread_np(self, a):
        return 0x103

    def c_pthread_mutexattr_init(self, a):
        self.mutex_attrs[a.int(0)] = 0
        return 0

    def c_pthread_mutexattr_settype(self, a):
        self.mutex_attrs[a.int(0)] = a.i32(1)
        return 0

    def c_pthread_mutexattr_destroy(self, a):
        self.mutex_attrs.pop(a.int(0), None)
        return 0

    def c_pthread_mutex_init(self, a):
        kind = self.mutex_attrs.get(a.int(1), 0) if a.int(1) else 0
        self.mutexes[a.int(0)] = [kind, 0]
        return 0

    def c_pthread_mutex_destroy(self, a):
        self.mutexes.pop(a.int(0), None)
        return 0

    def _mutex(self, addr):
        return self.mutexes.setdefault(addr, [0, 0])  # statically initialised

    def c_pthread_mutex_lock(self, a):
        m = self._mutex(a.int(0))
        if m[1] and m[0] != PTHREAD_MUTEX_RECURSIVE:
            raise Stop("a mutex locked again by its owner: a deadlock")
        m[1] += 1
        return 0

    def c_pthread_mutex_trylock(self, a):
        m = self._mutex(a.int(0))
        if m[1] and m[0] != PTHREAD_MUTEX_RECURSIVE:
            return EBUSY
        m[1] += 1
        return 0

    def c_pthread_mutex_unlock(self, a):
        m = self._mutex(a.int(0))
        if m[1] == 0:
            raise Stop("unlock of a mutex that is not locked")
        m[1] -= 1
        return 0

    def c_pthread_cond_wait(self, a):
        raise Stop("a wait on a condition that no other thread can signal")

    c_pthread_cond_timedwait = c_pthread_cond_wait

    def c_pthread_cond_signal(self, a):
        return 0

    c_pthread_cond_broadcast = c_pthread_cond_signal
    c_pthread_cond_destroy = c_pthread_cond_signal


# libm functions answered from this machine's libm: name -> double arguments.
LIBM = {name: 1 for name in ("log", "log2", "log10", "log1p", "exp", "exp2", "expm1",
                             "sin", "cos", "tan", "asin", "acos", "atan", "sinh",
                             "cosh", "tanh", "sqrt", "cbrt", "lgamma", "tgamma",
                             "erf", "erfc", "floor", "ceil", "trunc", "round", "fabs")}
LIBM.update({name: 2 for name in ("pow", "atan2", "hypot", "fmod", "nextafter",
                                  "copysign", "fmin", "fmax")})


# ---- The case table -------------------------------------------------------------

def uniform_samples(m, n, seed):
    """U(m, n, seed): tests/host/cases.cpp's 32-bit linear congruential
    stream; each value is exact in double arithmetic."""
    out, state = [], seed & 0xFFFFFFFF
    for _ in range(m * n):
        state = (69069 * state + 1) % 4294967296
        out.append(state / 4294967296.0)
    return out


class Argument:
    def __init__(self, m=0, n=0, values=()):
        self.class_id, self.complex, self.sparse = DOUBLE, False, False
        self.m, self.n = m, n
        self.values = values  # column-major; None for Huge: no data


class BeyondSizeT(Exception):
    pass


class Parser:
    """The argument syntax of tests/host/cases.cpp."""

    NUMBER = re.compile(r"(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")

    def __init__(self, text):
        self.s, self.pos = text, 0

    def fail(self, what):
        raise ValueError("%s at column %d" % (what, self.pos + 1))

    def skip(self):
        while self.pos < len(self.s) and self.s[self.pos].isspace():
            self.pos += 1

    def peek(self, c):
        self.skip()
        return self.s.startswith(c, self.pos)

    def expect(self, c):
        if not self.peek(c):
            self.fail("expected '%s'" % c)
        self.pos += 1

    def list(self):
        out = []
        self.skip()
        if self.pos == len(self.s):
            return out
        while True:
            out.append(self.expression())
            self.skip()
            if self.pos == len(self.s):
                return out
            self.expect(",")

    def number(self):
        self.skip()
        negative = self.peek("-")
        if negative:
            self.pos += 1
            self.skip()
        if self.s.startswith("NaN", self.pos):
            v, self.pos = math.nan, self.pos + 3
        elif self.s.startswith("Inf", self.pos):
            v, self.pos = math.inf, self.pos + 3
        else:
            m = self.NUMBER.match(self.s, self.pos)
            if not m:
                self.fail("expected a number")
            v, self.pos = float(m.group(0)), m.end()
        return -v if negative else v

    def count(self):
        v = self.number()
        if not v >= 0 or v != math.floor(v):
            self.fail("expected a count")
        if v >= 2.0 ** 64:
            raise BeyondSizeT()
        return int(v)

    def expression(self):
        self.skip()
        if self.pos == len(self.s):
            self.fail("expected an argument")
        c = self.s[self.pos]
        if c == "[":
            return self.literal()
        if c == "'":
            return self.text()
        if c.isalpha() and not self.s.startswith(("NaN", "Inf"), self.pos):
            return self.call()
        return Argument(1, 1, [self.number()])

    def literal(self):
        self.expect("[")
        rows = [[]]
        while not self.peek("]"):
            if self.peek(";"):
                self.pos += 1
                rows.append([])
            elif self.peek(","):
                self.pos += 1
            else:
                rows[-1].append(self.number())
        self.pos += 1
        if len(rows) == 1 and not rows[0]:
            return Argument()  # [] is 0 x 0
        m, n = len(rows), len(rows[0])
        if any(len(r) != n for r in rows):
            self.fail("ragged matrix")
        return Argument(m, n, [rows[i][j] for j in range(n) for i in range(m)])

    def text(self):
        self.expect("'")
        end = self.s.find("'", self.pos)
        if end < 0:
            self.fail("unterminated text")
        a = Argument(1, end - self.pos, [float(ord(ch)) for ch in self.s[self.pos:end]])
        a.class_id = CHAR
        self.pos = end + 1
        return a

    def call(self):
        m = re.compile(r"\w+").match(self.s, self.pos)
        f, self.pos = m.group(0), m.end()
        self.expect("(")
        if f in ("U", "zeros", "Huge"):
            rows = self.count()
            self.expect(",")
            cols = self.count()
            a = Argument(rows, cols, None if f == "Huge" else [0.0] * (rows * cols))
            if f == "U":
                self.expect(",")
                a.values = uniform_samples(rows, cols, self.count())
        elif f in ("single", "int32", "logical", "sparse", "complex"):
            a = self.expression()
            a.class_id = {"single": SINGLE, "int32": INT32,
                          "logical": LOGICAL}.get(f, a.class_id)
            a.sparse = a.sparse or f == "sparse"
            if f == "complex":
                a.complex = True
                if self.peek(","):
                    self.pos += 1
                    self.expression()  # the imaginary part: not read
        else:
            self.fail("unknown function " + f)
        self.expect(")")
        return a


class Case:
    pass


def read_cases(path):
    cases = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.strip().startswith("#"):
                continue
            fields = [x.strip() for x in line.rstrip("\n").split("|")]
            if len(fields) != 5:
                raise SystemExit("%s:%d: needs 5 fields" % (path, number))
            c = Case()
            c.line, c.name, c.invoked, c.skipped = number, fields[0], fields[1], None
            c.argument_text = fields[2]
            if c.invoked.startswith("host32:"):
                c.invoked = c.invoked[7:].strip()
                c.skipped = "a 32-bit host's case"
            elif c.invoked.startswith("host:"):
                # This is a stand-in host: it makes Huge arrays and takes
                # any number of outputs.
                c.invoked = c.invoked[5:].strip()
            try:
                c.arguments = Parser(fields[2]).list()
            except BeyondSizeT:
                c.arguments, c.skipped = [], "an array dimension beyond 64 bits"
            except ValueError as e:
                raise SystemExit("%s:%d: %s" % (path, number, e))
            c.outputs = int(fields[3])
            outcome = fields[4]
            if outcome == "notfound":
                c.outcome = "notfound"
            elif outcome.startswith("value "):
                c.outcome, c.k = "value", int(outcome[6:])
            elif outcome.startswith("error "):
                c.outcome, c.message = "error", outcome[6:] + "\n"
            else:
                raise SystemExit("%s:%d: unknown outcome %s" % (path, number, outcome))
            cases.append(c)
    return cases


def show(v):
    """A double as the Linux host writes it, printf's %.17g: the exact value
    of a finite double, the sign of an infinity or a NaN."""
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    if math.isinf(v):
        return "-inf" if v < 0 else "inf"
    return "%.17g" % v


def same_value(got, expected):
    """The bits of got against the Linux build's text. A NaN matches a NaN:
    the sign of one made by an invalid operation is the CPU's (x86 sets it,
    arm64 clears it), and the text keeps no payload."""
    if expected in ("nan", "-nan"):
        return math.isnan(got)
    return show(got) == expected


# ---- Running a case ---------------------------------------------------------------

def run_case(emu, c, expected, count_heap):
    """Calls mexFunction for the case; returns its failures' descriptions.
    The module's heap is counted around the call when count_heap is set
    (not on the first call, which fills the module's function table)."""
    failures = []
    inputs = [emu.make_array(a.m, a.n, a.class_id, a.complex, a.sparse, a.values)
              for a in c.arguments]
    plhs = emu.heap.alloc(32)
    for slot in range(4):
        emu.put_u64(plhs + 8 * slot, emu.unset)
    prhs = emu.heap.alloc(8 * max(1, len(inputs)))
    for i, handle in enumerate(inputs):
        emu.put_u64(prhs + 8 * i, handle)
    emu.mem_write(emu.name_buffer, c.invoked.encode()[:4095] + b"\0")
    emu.printed = b""
    before = {h for h, a in emu.arrays.items() if a.created}
    blocks = len(emu.heap.live)

    raised = None
    try:
        emu.call(emu.mex_function, c.outputs, plhs, len(inputs), prhs)
    except HostError as e:
        raised = e.message
    except Stop as e:
        failures.append("stopped: %s" % e)

    made = [h for h, a in emu.arrays.items() if a.created and h not in before]
    # Blocks of the arrays the module created are this host's; an error
    # report leaves behind what the module held, as mexErrMsgTxt says.
    kept = len(emu.heap.live) - blocks - sum(
        1 + bool(emu.arrays[h].pr) + bool(emu.arrays[h].pi) for h in made)
    if count_heap and kept and raised is None:
        failures.append("the module kept %d heap block(s)" % kept)
    outputs = [emu.u64(plhs + 8 * slot) for slot in range(4)]
    printed = emu.printed.decode("latin-1")
    # The second slot holds the local values of a value case of two outputs.
    local = c.outcome == "value" and c.outputs >= 2
    failures += ["output slot %d was written" % s for s in ((2, 3) if local else (1, 2, 3))
                 if outputs[s] != emu.unset]
    expected, expected_local = (expected.split("\t") + [""])[:2] if expected else (None, "")
    for i, (handle, a) in enumerate(zip(inputs, c.arguments)):
        arr = emu.arrays[handle]
        if a.class_id == DOUBLE and not a.sparse and a.values:
            if emu.mem_read(arr.pr, 8 * len(a.values)) != struct.pack("<%dd" % len(a.values), *a.values):
                failures.append("input %d was changed" % (i + 1))

    if c.outcome == "value":
        if raised is not None:
            failures.append("error raised: " + raised)
        if printed:
            failures.append("printed: " + printed)
        if len(made) != (2 if local else 1):
            failures.append("%d arrays created, not %d" % (len(made), 2 if local else 1))
        if local:
            l = emu.arrays.get(outputs[1])
            want = expected_local.split(" ") if expected_local else []
            if l is None or not l.created or l.class_id != DOUBLE or l.complex or \
                    (l.m, l.n) != (len(want), 1):
                failures.append("no n x 1 real double of local values")
            else:
                got = struct.unpack("<%dd" % l.m, emu.mem_read(l.pr, 8 * l.m))
                if not all(same_value(g, w) for g, w in zip(got, want)):
                    failures.append("local values differ from the Linux build's")
        r = emu.arrays.get(outputs[0])
        if r is None or not r.created:
            failures.append("no result in the first output slot")
        elif r.class_id != DOUBLE or r.complex or (r.m, r.n) != (1, 1):
            failures.append("the result is not a 1 x 1 real double")
        else:
            got = struct.unpack("<d", emu.mem_read(r.pr, 8))[0]
            if expected is None:
                failures.append("value %s, and no value of this case in the values file" % show(got))
            elif not same_value(got, expected):
                failures.append("value %s, Linux build %s" % (show(got), expected))
    elif c.outcome == "error":
        if raised is None:
            failures.append("no error raised")
        elif raised != c.message:
            failures.append("message %r" % raised)
        if printed:
            failures.append("printed: " + printed)
        if made or outputs[0] != emu.unset:
            failures.append("an output was set")
    else:
        want = "Function '%s' not found in mex file\n" % c.invoked
        if raised is not None:
            failures.append("error raised: " + raised)
        if printed != want:
            failures.append("printed %r" % printed)
        if made or outputs[0] != emu.unset:
            failures.append("an output was set")

    for handle in made + inputs:
        emu.destroy_array(handle)
    emu.heap.free(plhs)
    emu.heap.free(prhs)
    return failures


def read_values(path):
    values = {}
    with open(path) as f:
        for line in f:
            if "\t" in line:
                name, value = line.rstrip("\n").split("\t", 1)
                values[name] = value
    return values


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: %s MODULE CASES VALUES\n" % argv[0])
        return 2
    started = time.time()
    emu = Emulator(argv[1])
    cases = read_cases(argv[2])
    values = read_values(argv[3])

    for init in emu.initializers:
        try:
            emu.call(init)
        except (HostError, Stop) as e:
            print("FAIL static initialiser at %s: %s" % (emu.where(init), e))
            print("0 passed, %d failed" % len(cases))
            return 1

    passed = failed = skipped = 0
    for c in cases:
        if c.skipped:
            skipped += 1
            continue
        failures = run_case(emu, c, values.get(c.name) if c.outcome == "value" else None,
                            passed + failed > 0)
        if failures:
            failed += 1
            print("FAIL line %d: %s [%s(%s)]: %s" % (c.line, c.name, c.invoked,
                                                   c.argument_text, "; ".join(failures)))
        else:
            passed += 1
    print("%s (%s): %d cases in %.1f s" % (argv[1], emu.arch, passed + failed,
                                           time.time() - started))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
