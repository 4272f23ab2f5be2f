#!/usr/bin/env python3
"""Writes bench/results.md from the JSON of the micro-benchmarks and of the loopback benchmark.

usage: report.py MICRO_JSON|- LOOPBACK_JSON [IDLE_JSON]
"""
import json
import sys

P50_RATIO = 1.2
P99_RATIO = 1.5
SUSTAINED = 30_000
IDLE_16_MIB = 40
# Idle cost: (wake-ups/s, CPU %, resident MiB) at most, by mode; None where there is no target.
IDLE_TARGETS = {
    "headless": (1, 0.05, None),
    "background": (1, 0.05, None),
    "window": (5, 0.5, 100),
    "phone_idle": (3, None, None),
}
IDLE_MODES = {
    "headless": "headless (`HALVO_NO_TRAY=1`), no phone",
    "background": "at login (`--background`: tray icon, window hidden), no phone",
    "window": "window shown, nothing changing, no phone",
    "phone_idle": "at login (`--background`), a phone connected and idle (heartbeats every 2 s)",
}

DESCRIPTIONS = {
    "BM_InputPath/typical": "whole input path, typical frame (1 pointer delta)",
    "BM_InputPath/heavy": "whole input path, heavy frame (256 entries)",
    "BM_Decode/typical": "decode_into, typical frame",
    "BM_Decode/heavy": "decode_into, heavy frame",
    "BM_OnEnvelope/typical": "SessionMachine::on_envelope, typical frame",
    "BM_OnEnvelope/heavy": "SessionMachine::on_envelope, heavy frame",
    "BM_MapFrame/typical": "map_frame, typical frame",
    "BM_MapFrame/heavy": "map_frame, heavy frame",
    "BM_Inject/typical": "authorize_input + map_frame + apply_input, typical frame",
    "BM_Inject/heavy": "authorize_input + map_frame + apply_input, heavy frame",
    "BM_EncodeHeartbeat": "encode, heartbeat envelope",
    "BM_EncodeCapabilities": "encode, capabilities envelope",
    "BM_EncodeTxt": "announce::encode_txt (8 properties)",
    "BM_VerifyManifest": "update::verify of a signed manifest",
}


def micro_rows(doc):
    rows = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        rows[name] = b
    return rows


def fmt(value, digits=0):
    return f"{value:,.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def micro_section(rows):
    out = ["## Micro-benchmarks", "",
           "Median of 3 repetitions. Allocations are calls of the global operator new per operation, counted in",
           "the benchmark binary; the input path reuses its envelope, step list and command list as the connection does.",
           "", "| Benchmark | What | Time (ns/op) | CPU (ns/op) | Allocations/op |", "|---|---|---:|---:|---:|"]
    for name, b in rows.items():
        allocs = b.get("allocs", 0)
        out.append(f"| `{name}` | {DESCRIPTIONS.get(name, '')} | {fmt(b['real_time'])} | {fmt(b['cpu_time'])} "
                   f"| {allocs:.2f} |")
    return out


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2) if n else float("nan")


def ratios(rounds, key, side="agent", base="floor"):
    return [r[side][key] / r[base][key] for r in rounds if side in r and base in r and r[base][key] > 0]


def spread(values):
    return f"{min(values):.2f}–{max(values):.2f}" if values else "–"


SIDES = ("agent", "floor", "agent_without_x", "floor_with_x", "floor_latency")


def runs_table(rounds, title):
    out = [f"### {title}", "",
           "| Round | Server | Sent/s | Handled/s | Lag after the last frame (ms) | RTT p50 (µs) | RTT p99 (µs) "
           "| CPU ms / 1000 frames | Load |", "|---|---|---:|---:|---:|---:|---:|---:|---|"]
    for i, p in enumerate(rounds):
        for side in (s for s in SIDES if s in p):
            r = p[side]
            out.append(f"| {i + 1} | {side} | {fmt(r['sent_per_second'])} | {fmt(r['handled_per_second'])} "
                       f"| {fmt(r['drain_lag_ms'], 1)} | {fmt(r['rtt_p50_us'])} | {fmt(r['rtt_p99_us'])} "
                       f"| {r['cpu_ms_per_1000_frames']:.1f} | {p['load']} |")
    return out


def targets_section(doc):
    p50 = ratios(doc["rate_1000"], "rtt_p50_us")
    p99 = ratios(doc["rate_1000"], "rtt_p99_us")
    sustained = [p["agent"] for p in doc["rate_30000"]]
    kept_up = [r for r in sustained if r["drain_lag_ms"] < 50]
    phone = doc.get("flood_phone", [])
    phone_p99 = median([p["agent"]["rtt_p99_us"] for p in phone]) / 1000
    phone_floor_p99 = median([p["floor"]["rtt_p99_us"] for p in phone]) / 1000
    flood = doc["flood"]
    flood_p99 = median([p["agent"]["rtt_p99_us"] for p in flood]) / 1000
    flood_floor_p99 = median([p["floor"]["rtt_p99_us"] for p in flood]) / 1000
    pointer = doc["pointer"]
    alloc = doc.get("allocations", {})
    a = alloc.get("agent") or {}
    f = alloc.get("floor") or {}
    idle16 = doc["memory_16_idle"]["agent"]["rss_kib"] / 1024
    tray = doc["memory_16_idle"].get("agent_background")
    tray_host = doc["memory_16_idle"].get("agent_background_tray_host")
    rows = ["## Targets", "", "| Target | Measured | |", "|---|---|---|",
            f"| at 1,000 frames/s, ping p50 within {P50_RATIO}× of the floor (median of {len(p50)} rounds) "
            f"| {median(p50):.2f}× (rounds {spread(p50)}) | {verdict(median(p50) <= P50_RATIO)} |",
            f"| at 1,000 frames/s, ping p99 within {P99_RATIO}× of the floor (median of {len(p99)} rounds) "
            f"| {median(p99):.2f}× (rounds {spread(p99)}) | {verdict(median(p99) <= P99_RATIO)} |",
            f"| {fmt(SUSTAINED)} frames/s into Xvfb on one connection without the queue growing "
            f"| {len(kept_up)} of {len(sustained)} runs kept up; handled "
            f"{fmt(median([r['handled_per_second'] for r in sustained]))}/s (median) "
            f"| {verdict(len(kept_up) == len(sustained))} |",
            f"| unpaced flood of a phone (one frame per write): ping p99 under 50 ms | {fmt(phone_p99, 1)} ms, "
            f"floor {fmt(phone_floor_p99, 1)} ms (medians of {len(phone)} runs) | {verdict(phone_p99 < 50)} |",
            f"| pipelined flood (256 frames per write), not a phone's pace: ping p99 | {fmt(flood_p99, 1)} ms, floor "
            f"{fmt(flood_floor_p99, 1)} ms (medians of {len(flood)} runs) | – |",
            f"| unpaced flood: the pointer ends where the summed moves put it | at {pointer['final']}, "
            f"expected {pointer['expected']} | {verdict(pointer['final'] == pointer['expected'])} |"]
    if a and f:
        rows.append(f"| allocations per frame at most 2 above the floor | agent {a['per_frame']:.1f}, floor "
                    f"{f['per_frame']:.1f} | {verdict(a['per_frame'] <= f['per_frame'] + 2)} |")
    rows.append(f"| resident memory of `halvo` with 16 idle connections ≤ {IDLE_16_MIB} MiB, without an interface "
                f"(`HALVO_NO_TRAY`) | {idle16:.1f} MiB | {verdict(idle16 <= IDLE_16_MIB)} |")
    if tray_host:
        host16 = tray_host["rss_kib"] / 1024
        rows.append(f"| the same with the interface as started at login (`--background`: tray icon, window hidden) "
                    f"on a desktop with a tray host | {host16:.1f} MiB | {verdict(host16 <= IDLE_16_MIB)} |")
    if tray:
        tray16 = tray["rss_kib"] / 1024
        rows.append(f"| the same with the interface as started at login (`--background`: tray icon, window hidden)"
                    f"{' without a tray host (X tray icon)' if tray_host else ''} "
                    f"| {tray16:.1f} MiB | {verdict(tray16 <= IDLE_16_MIB)} |")
    return rows


DIAGNOSTICS = (
    ("agent", "the shipped agent (the targets above)"),
    ("agent_without_x", "the agent's own code: its server with an injector that does nothing "
                        "(`halvo-bench-server agent`)"),
    ("floor_with_x", "the floor plus one pointer move per frame through the agent's X11 sink, on an Xvfb of its "
                     "own (`halvo-bench-server echo-x11`)"),
    ("floor_latency", "the floor with the agent's latency activity on its connection thread: short timer slack "
                      "and scheduler slice (`halvo-bench-server echo-latency`)"),
)


def diagnostics_section(rounds):
    """Splits the agent's cost over the floor at 1,000 frames/s into its own code and the X server's part."""
    if not any("agent_without_x" in r for r in rounds):
        return []
    out = ["### Where the agent's time goes at 1,000 frames/s", "",
           "More servers take their turns in the same rounds as the agent and the floor. None is a figure of",
           "the shipped agent; together they tell the agent's own cost from the cost of moving the X pointer.",
           "While a phone is in control, the agent asks the kernel for a short timer slack and the shortest",
           "scheduler slice for the thread that serves it, so that the phone's next message does not wait for",
           "the rest of the slice of a task it woke (the X server, above all); the floor asks for neither, and",
           "the last server shows what they are worth to the floor. Ratios are to the floor's run of the same",
           "round; medians over the rounds.", "",
           "| Server | RTT p50 ratio | RTT p99 ratio (rounds) | CPU ms / 1000 frames |", "|---|---:|---:|---:|"]
    for side, what in DIAGNOSTICS:
        if not any(side in r for r in rounds):
            continue
        p50 = ratios(rounds, "rtt_p50_us", side)
        p99 = ratios(rounds, "rtt_p99_us", side)
        cpu = median([r[side]["cpu_ms_per_1000_frames"] for r in rounds if side in r])
        out.append(f"| {what} | {median(p50):.2f}× | {median(p99):.2f}× ({spread(p99)}) | {cpu:.1f} |")
    floor_cpu = median([r["floor"]["cpu_ms_per_1000_frames"] for r in rounds])
    out += [f"| the floor | 1.00× | 1.00× | {floor_cpu:.1f} |", ""]
    against = ratios(rounds, "rtt_p99_us", base="floor_latency")
    if against:
        out += [f"Against the floor with the same scheduling, the agent's RTT p99 ratio is {median(against):.2f}× "
                f"({spread(against)}).", ""]
    return out


def idle_section(doc):
    out = ["## Idle cost", "",
           f"The shipped `halvo` left alone for {doc['seconds_per_run']:.0f} s after 5 s to settle, on an Xvfb of its own",
           "with no tray host (the tray icon is then the toolkit's X tray icon). A wake-up is a context switch of any",
           "of its threads, as a power monitor counts them; CPU is user plus system time over the wall time; memory",
           "is the program's resident size, with its children (the web view's processes) apart. Each round starts a",
           "new agent; medians, with the rounds' range. Load is the machine's one-minute load average at the start",
           "and end of the rounds (lowest and highest): other programs' work shows in the agent's scheduling.", "",
           "The DNS-SD thread (`halvo-bonjour`) holds a system bus connection of its own to avahi-daemon, which",
           "brings it only its entry group's state and the daemon's own coming and going; the column without it",
           "shows the rest of the agent. The count begins after avahi-daemon confirmed the service (a round counts",
           "as announced when it did) and so includes the update check 20 s after the start.", "",
           "| Mode | Rounds (announced) | Wake-ups/s | without the DNS-SD thread | CPU % | Threads | Resident MiB "
           "| Children MiB | Load | Target | |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---|---|---|"]
    for mode, samples in doc["modes"].items():
        wake = [s["wakeups_per_second"] for s in samples]
        own = [s["wakeups_per_second"] - sum(v for k, v in s["wakeups_by_thread"].items()
                                             if k.startswith("halvo-bonjour")) for s in samples]
        announced = sum(1 for s in samples if s.get("announced"))
        cpu = [s["cpu_percent"] for s in samples]
        rss = [s["rss_kib"] / 1024 for s in samples]
        kids = [sum(s["children_kib"].values()) / 1024 for s in samples]
        threads = median([s["threads"] for s in samples])
        loads = [x for s in samples for x in s.get("load", [])]
        load = f"{min(loads):.1f}–{max(loads):.1f}" if loads else "–"
        max_wake, max_cpu, max_rss = IDLE_TARGETS.get(mode, (None, None, None))
        goals, ok = [], True
        if max_wake is not None:
            goals.append(f"≤ {max_wake} wake-ups/s")
            ok = ok and median(wake) <= max_wake
        if max_cpu is not None:
            goals.append(f"≤ {max_cpu} % CPU")
            ok = ok and median(cpu) <= max_cpu
        if max_rss is not None:
            goals.append(f"≤ {max_rss} MiB")
            ok = ok and median(rss) <= max_rss
        out.append(f"| {IDLE_MODES.get(mode, mode)} | {len(samples)} ({announced}) | {median(wake):.2f} ({spread(wake)}) "
                   f"| {median(own):.2f} ({spread(own)}) "
                   f"| {median(cpu):.3f} ({min(cpu):.3f}–{max(cpu):.3f}) | {threads:.0f} "
                   f"| {median(rss):.1f} ({spread(rss)}) | {median(kids):.1f} | {load} | {', '.join(goals) or '–'} "
                   f"| {verdict(ok) if goals else '–'} |")
    out += ["", "Wake-ups per second by thread (median over the rounds; threads under 0.05/s left out):", "",
            "| Mode | Threads |", "|---|---|"]
    for mode, samples in doc["modes"].items():
        names = sorted({n for s in samples for n in s["wakeups_by_thread"]})
        parts = []
        for name in names:
            rate = median([s["wakeups_by_thread"].get(name, 0.0) for s in samples])
            if rate >= 0.05:
                parts.append((rate, name))
        parts.sort(reverse=True)
        out.append(f"| {mode} | {', '.join(f'`{n}` {r:.2f}' for r, n in parts) or '–'} |")
    return out + [""]


def main(argv):
    micro = json.load(open(argv[1])) if argv[1] != "-" else {"benchmarks": [], "context": {}}
    loopback = json.load(open(argv[2]))
    rows = micro_rows(micro)
    out = ["# Benchmark results", "",
           "Written by `scripts/bench`. Release build (-O2, no sanitizers) in `build/bench`.", "",
           "| Machine | |", "|---|---|",
           f"| Date | {loopback['date']} |",
           f"| Processor cores | {loopback['cores']} |",
           *([f"| CPU | {micro['context']['mhz_per_cpu']} MHz per core |"] if "mhz_per_cpu" in micro["context"] else []),
           f"| Load average at the start / end of the loopback runs | {loopback['load_at_start']} / "
           f"{loopback['load_at_end']} |", ""]
    out += targets_section(loopback) + [""]
    if len(argv) > 3:
        # Services the agent starts (the accessibility bus) may write to the same output first.
        text = open(argv[3]).read()
        out += idle_section(json.loads(text[text.index("\n{") + 1 if not text.startswith("{") else 0:]))
    out += ["## Loopback: the shipped agent against the floor", "",
            f"`halvo` (the Release program `scripts/run` builds) on an Xvfb of its own with the X11 sink, a phone",
            "paired the way the end-to-end tests pair, against the floor: a TLS 1.3 WebSocket server on the same",
            "libraries and runtime shape that only reads (`halvo-bench-server echo`). Their runs alternate,",
            f"{loopback['seconds_per_run']:.0f} s each; pings go out at random times (10 ms apart on average) into the",
            "same byte stream as the frames, so a ping waits behind the frames before it. The frames are",
            "relative moves around a square (16 moves of 4 pixels to a side), so that moves the agent sums",
            "still move the pointer. The phone writes",
            "without waiting for its writes. Paced runs put what is due into one write (up to 256 frames). Of",
            "the unpaced runs, the phone-like one writes each frame on its own, as fast as the client can; the",
            "pipelined one packs 256 frames into every write, faster than any phone, so there the floor's",
            "handled rate shows what the client sends. Handled/s counts until the server answered a ping sent",
            "after the last frame; the lag is that answer's wait after the last frame, i.e. the queue left.",
            ""]
    out += runs_table(loopback["rate_1000"], "1,000 frames/s") + [""]
    out += diagnostics_section(loopback["rate_1000"])
    out += runs_table(loopback["rate_30000"], "30,000 frames/s") + [""]
    if "flood_phone" in loopback:
        out += runs_table(loopback["flood_phone"], "Unpaced, one frame per write (a phone's flood)") + [""]
    out += runs_table(loopback["flood"], "Unpaced, 256 frames per write (pipelined)") + [""]
    m = loopback["memory_16_idle"]
    out += ["### Memory and allocations", "",
            f"Resident size idle: agent {loopback['memory_idle']['agent_kib'] / 1024:.1f} MiB, floor "
            f"{loopback['memory_idle']['floor_kib'] / 1024:.1f} MiB; with 16 idle connections: agent "
            f"{m['agent']['rss_kib'] / 1024:.1f} MiB, floor {m['floor']['rss_kib'] / 1024:.1f} MiB"
            + (f"; the agent started at login (`--background`, its tray icon up, the window hidden) with 16 idle "
               f"connections: {m['agent_background']['rss_kib'] / 1024:.1f} MiB" if "agent_background" in m else "")
            + (f" without a tray host, {m['agent_background_tray_host']['rss_kib'] / 1024:.1f} MiB on a desktop with "
               f"one (the tray item spoken over D-Bus, no toolkit mapped)" if "agent_background_tray_host" in m else "")
            + "."
            + " The agent runs without an interface unless noted (`HALVO_NO_TRAY=1`, as `scripts/run` starts it on"
            " a display nobody sees).", ""]
    alloc = loopback.get("allocations", {})
    if alloc.get("agent") and alloc.get("floor"):
        out += [f"Calls of malloc in the live process (perf probe on libc's malloc) over 2 s at 1,000 frames/s "
                f"plus 1 s idle, divided by the frames: agent {alloc['agent']['per_frame']:.1f}, floor "
                f"{alloc['floor']['per_frame']:.1f}.", ""]
    if rows:
        out += micro_section(rows)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)
