#!/usr/bin/env python3
"""Reads Standard MIDI Files with mido and prints what they hold as JSON:
one object per file with the header, tempo, time signature, markers, each
track's program and end tick, and every note paired on/off per channel."""
import json
import sys

import mido


def describe(path):
    mid = mido.MidiFile(path)
    info = {"type": mid.type, "ticks": mid.ticks_per_beat, "tracks": len(mid.tracks),
            "tempo": None, "timesig": None, "markers": [], "programs": [], "ends": [], "notes": []}
    for track in mid.tracks:
        tick = 0
        open_notes = {}
        program = None
        end = None
        for msg in track:
            tick += msg.time
            if msg.type == "set_tempo":
                info["tempo"] = msg.tempo
            elif msg.type == "time_signature":
                info["timesig"] = [msg.numerator, msg.denominator]
            elif msg.type == "marker":
                info["markers"].append([tick, msg.text])
            elif msg.type == "program_change":
                program = [msg.channel, msg.program]
            elif msg.type == "note_on" and msg.velocity > 0:
                open_notes.setdefault((msg.channel, msg.note), []).append((tick, msg.velocity))
            elif msg.type == "note_off" or (msg.type == "note_on" and msg.velocity == 0):
                start, vel = open_notes[(msg.channel, msg.note)].pop(0)
                info["notes"].append([msg.channel, msg.note, vel, start, tick])
            elif msg.type == "end_of_track":
                end = tick
        if any(open_notes.values()):
            raise SystemExit("unterminated note in " + path)
        info["programs"].append(program)
        info["ends"].append(end)
    info["notes"].sort()
    return info


print(json.dumps([describe(p) for p in sys.argv[1:]]))
