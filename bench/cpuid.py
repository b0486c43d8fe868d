"""gdb -batch -x bench/cpuid.py --args PROGRAM...: prints how many CPUID
instructions PROGRAM runs, by a breakpoint on each of those in its file
(objdump's list, as the environment's CPUID_AT gives, offsets in hex)."""
import os

import gdb

gdb.execute("set pagination off")
gdb.execute("starti", to_string=True)
pid = gdb.selected_inferior().pid
program = os.path.realpath(gdb.current_progspace().filename)
with open(f"/proc/{pid}/maps") as maps:
    base = next(int(line.split("-")[0], 16) for line in maps
                if line.rstrip().endswith(program))
points = [gdb.Breakpoint(f"*{base + int(at, 16):#x}", internal=True)
          for at in os.environ["CPUID_AT"].split()]
while gdb.selected_inferior().pid:
    gdb.execute("continue", to_string=True)
print(sum(p.hit_count for p in points))
