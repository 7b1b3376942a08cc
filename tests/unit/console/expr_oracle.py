"""Random expressions of numbers and operators, evaluated by the driver's evaluator (through
expr_eval) and by an evaluator of its own here with Python's integers wrapped to 32 bits.

The language: plain digits are hexadecimal, "0x", "0n" and "0o" give hexadecimal, decimal
and octal; from the tightest: "!" "~" (before the first operand of the expression or of a
parenthesis), "%", "* / ^", "+ -", "<< >>", "& |", the comparisons, "&& ||"; equal
priorities from the left; "-" and "+" before a number are its sign. "/" and "%" are signed
and truncate toward zero (a zero divisor gives 0), comparisons are signed, "<<" shifts by the
count modulo 64 in 64 bits and keeps the low 32, ">>" is logical by the count modulo 32.

Usage: expr_oracle.py EXPR_EVAL [count per seed]
"""
import random
import re
import subprocess
import sys

M = 0xFFFFFFFF
LEVELS = [["&&", "||"], ["==", "!=", ">", "<", ">=", "<="], ["&", "|"], ["<<", ">>"],
          ["+", "-"], ["*", "/", "^"], ["%"]]
BINARY = [op for level in LEVELS for op in level]


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


def apply(op, a, b):
    sa, sb = signed(a), signed(b)
    if op == "*": return (a * b) & M
    if op == "+": return (a + b) & M
    if op == "-": return (a - b) & M
    if op in ("/", "%"):
        if b == 0:
            return 0
        q = abs(sa) // abs(sb)
        if (sa < 0) != (sb < 0):
            q = -q
        return (q if op == "/" else sa - sb * q) & M
    if op == "^": return a ^ b
    if op == "&": return a & b
    if op == "|": return a | b
    if op == "<<": return (a << (b % 64)) & M
    if op == ">>": return a >> (b % 32)
    if op == "==": return int(a == b)
    if op == "!=": return int(a != b)
    if op == ">": return int(sa > sb)
    if op == "<": return int(sa < sb)
    if op == ">=": return int(sa >= sb)
    if op == "<=": return int(sa <= sb)
    if op == "&&": return int(a != 0 and b != 0)
    if op == "||": return int(a != 0 or b != 0)
    raise ValueError(op)


TOKEN = re.compile(r"\s*(0[xX][0-9a-fA-F]+|0[nN][0-9]+|0[oO][0-7]+|[0-9a-fA-F]+|<<|>>|==|!=|>=|"
                   r"<=|&&|\|\||[-+*/%^&|<>()!~])")


def number(t):
    if t[:2] in ("0x", "0X"): return int(t[2:], 16) & M
    if t[:2] in ("0n", "0N"): return int(t[2:], 10) & M
    if t[:2] in ("0o", "0O"): return int(t[2:], 8) & M
    return int(t, 16) & M


class Parser:
    def __init__(self, text):
        self.toks = TOKEN.findall(text)
        self.i = 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def take(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expr(self, level=0):
        if level == len(LEVELS):
            return self.primary()
        v = self.expr(level + 1)
        while self.peek() in LEVELS[level]:
            op = self.take()
            v = apply(op, v, self.expr(level + 1))
        return v

    def primary(self):
        t = self.take()
        if t in ("!", "~"):
            v = self.primary()
            return int(v == 0) if t == "!" else (~v) & M
        if t in ("-", "+"):
            v = self.primary()
            return (-v) & M if t == "-" else v
        if t == "(":
            v = self.expr()
            assert self.take() == ")"
            return v
        return number(t)


def gen_number(r):
    v = r.choice([r.randrange(0, 16), r.randrange(0, 1 << 8), r.randrange(0, 1 << 32),
                  r.choice([0, 1, 31, 32, 63, 64, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF])])
    form = r.randrange(4)
    if form == 0: return format(v, "x")
    if form == 1: return "0x" + format(v, "X" if r.random() < 0.3 else "x")
    if form == 2: return "0n" + str(v)
    return "0o" + format(v, "o")


def gen_operand(r, depth, first):
    s = ""
    if first and r.random() < 0.2:
        s += r.choice(["!", "~"])
    if depth > 0 and r.random() < 0.25:
        return s + "(" + gen_expr(r, depth - 1) + ")"
    if r.random() < 0.15:
        s += r.choice(["-", "+"])
    return s + gen_number(r)


def gen_expr(r, depth):
    sp = lambda: r.choice(["", " ", " ", "  "])
    out = gen_operand(r, depth, True)
    for _ in range(r.randrange(0, 5)):
        out += sp() + r.choice(BINARY) + sp() + gen_operand(r, depth, False)
    return out


def main():
    tool = sys.argv[1]
    per_seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    failures = 0
    for seed in (27, 101, 4242, 90210):
        r = random.Random(seed)
        exprs = [gen_expr(r, 3) for _ in range(per_seed)]
        res = subprocess.run([tool], input="\n".join(exprs) + "\n", capture_output=True,
                             text=True, timeout=120)
        got = [int(line[1:], 16) for line in res.stdout.splitlines() if line.startswith("=")]
        if len(got) != len(exprs):
            print(f"seed {seed}: {len(got)} results for {len(exprs)} expressions")
            return 1
        for e, g in zip(exprs, got):
            want = Parser(e).expr()
            if want != g:
                failures += 1
                if failures <= 20:
                    print(f"seed {seed}: {e!r}: driver {g:08x}, expected {want:08x}")
    print(f"{4 * per_seed} expressions, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
