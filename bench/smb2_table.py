"""Prints the SMB 3.1.1 transform's rows of a benchmark JSON report (see
bench/smb2_bench.cpp): MB/s of message bytes, the framing's cost over the
codec calls it makes, and the chained threshold rows. Medians of the
repetitions. Usage: smb2_table.py REPORT.json CORE"""

import json
import sys

report = json.load(open(sys.argv[1]))
runs = report["benchmarks"]
if any(r.get("aggregate_name") == "median" for r in runs):
    runs = [dict(r, name=r["run_name"]) for r in runs
            if r.get("aggregate_name") == "median" or r.get("error_occurred")]
# Rows with a minimum time of their own carry it in their names.
rows = {r["name"].split("/min_time:")[0]: r for r in runs if r["name"].startswith("smb2")}
if not rows:
    sys.exit(0)

failed = [f"{n}: {r.get('error_message', '')}" for n, r in rows.items() if r.get("error_occurred")]
PAIRS = (  # heading, framing row, codec row
    ("unchained build", "unchained_build", "codec_compress"),
    ("unchained read", "unchained_read", "codec_decompress"),
    ("chained build", "chained_build", "middle_compress"),
    ("chained read", "chained_read", "middle_decompress"),
)


def mbps(name):
    r = rows.get(name)
    return r["bytes_per_second"] / 1e6 if r and not r.get("error_occurred") else None


print(f"\nSMB2 transform, MB/s of message bytes, median of the repetitions, core {sys.argv[2]}")
print("each pair: the transform, the codec alone on the bytes it hands the codec, and the")
print("framing's cost in time: the median of same-run ratios (smb2_cost rows: transform time /")
print("codec time - 1, the two passes one right after the other)")
print("ratio u/c, bytes u/c: message bytes / transform bytes and the transforms' bytes, unchained")
print("and chained")
print(f"{'codec/data/size':<22}" + "".join(f"{h:>26}" for h, *_ in PAIRS) + f"{'ratio u/c':>12}"
      + f"{'bytes u/c':>20}")
keys = []
for name in rows:
    family, codec, _, data, size = name.split("/") + [""] * (5 - len(name.split("/")))
    if family in ("smb2", "smb2_cost") and (codec, data, size) not in keys:
        keys.append((codec, data, size))
keys.sort(key=lambda k: (k[0], k[1], k[2] != "1m"))
for codec, data, size in keys:
    line = f"{codec + '/' + data + '/' + size:<22}"
    for _, framing, alone in PAIRS:
        a = mbps(f"smb2/{codec}/{framing}/{data}/{size}")
        b = mbps(f"smb2/{codec}/{alone}/{data}/{size}")
        cost = rows.get(f"smb2_cost/{codec}/{framing}/{data}/{size}", {}).get("cost_pct")
        cell = f"{a:.0f} {b:.0f}" if a and b else "- -"
        cell += f" {cost:+.1f}%" if cost is not None else " -"
        line += f"{cell:>26}"
    u = rows.get(f"smb2/{codec}/unchained_build/{data}/{size}", {})
    c = rows.get(f"smb2/{codec}/chained_build/{data}/{size}", {})
    if u.get("ratio") and c.get("ratio"):
        line += f"{u['ratio']:>6.2f}/{c['ratio']:<5.2f}"
        message = {"1m": 1 << 20, "64k": 64 << 10}[size] * u["messages"]
        line += f"{round(message / u['ratio']):>11}/{round(message / c['ratio']):<8}"
    print(line)

print("\nchained threshold: READ responses of n zeros, 1 KiB of corpus data and n zeros, the runs")
print("cut into Pattern_V1 payloads or kept in the codec payload: transform bytes, and the")
print("time of build then read in microseconds")
print(f"{'codec':<9}{'run':>6}{'bytes cut':>10}{'kept':>8}{'saved':>7}{'us cut':>9}{'kept':>8}{'saved':>7}")
def threshold_key(name):
    parts = name.split("/")
    return parts[1], int(parts[2][4:])


for name in sorted((n for n in rows if n.startswith("smb2_threshold/") and n.endswith("/cut")),
                   key=threshold_key):
    r = rows[name]
    parts = name.split("/")
    kept = rows.get("/".join(parts[:3] + ["kept"]))
    if r.get("error_occurred") or not kept or kept.get("error_occurred"):
        continue
    cut_size, kept_size = int(r["transform"]), int(kept["transform"])
    cut_us, kept_us = r["real_time"] / 1e3, kept["real_time"] / 1e3  # time_unit: ns
    print(f"{parts[1]:<9}{parts[2][4:]:>6}{cut_size:>10}{kept_size:>8}{kept_size - cut_size:>7}"
          f"{cut_us:>9.1f}{kept_us:>8.1f}{kept_us - cut_us:>7.1f}")
for note in failed:
    print(note)
sys.exit(1 if failed else 0)
