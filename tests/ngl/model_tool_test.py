#!/usr/bin/python3
"""Model files and geometry functions from the shell.

Python's struct writes the N3D, PLY and 3DS files that `zvtool ngl model load` reads and parses the N3D data that
`zvtool ngl model n3d` writes; `zvtool ngl geometry` answers are checked against numpy.roots and a brute-force hull.

usage: model_tool_test.py ZVTOOL
"""
import itertools
import os
import random
import struct
import subprocess
import sys
import tempfile

import numpy as np

TIMEOUT = 120
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))


def zvtool(tool, *args, stdin=None):
    run = subprocess.run([tool, "ngl", *args], input=stdin, capture_output=True, text=True, timeout=TIMEOUT)
    return run.returncode, run.stdout


def format_record(vtype, stride, counts, groups=1, gap=0):
    """The 64-byte vertex format: type, stride, eleven counts, two flags, the group count, a pad, the gap."""
    counts = list(counts) + [0] * (11 - len(counts))
    return struct.pack("<II11IBBBxI4x", vtype, stride, *counts, 0, 0, groups, gap)


def parse_model(text):
    """(stride, format counts, vertices as lists, triangles) from zvtool's model listing."""
    lines = text.split("\n")
    head = lines[0].split()
    check("model header", head[0:7:2] == ["stride", "vertices", "indices", "format"], lines[0])
    stride, nv = int(head[1]), int(head[3])
    counts = [int(v) for v in head[8:]]
    vertices = [[float(v) for v in lines[1 + i].split()] for i in range(nv)]
    triangles = [[int(v) for v in line.split()] for line in lines[1 + nv:] if line]
    return stride, counts, vertices, triangles


def model_files(tool, folder):
    # N3D: four vertices of position and texture coordinate, two triangles, 32-bit indices.
    vertices = [0, 0, 0, 0, 1, 2, 0, 0, 1, 1, 2, 3, 0, 1, 0, 0, 3, 0.5, 0, 0]
    indices = [0, 1, 2, 2, 3, 0]
    n3d = (b"N3D" + struct.pack("<I", 4) + format_record(7, 5, [3, 0, 2]) + struct.pack("<II", 4, 6)
           + struct.pack("<20f", *vertices) + struct.pack("<6I", *indices))
    source, copy = os.path.join(folder, "in.n3d"), os.path.join(folder, "out.n3d")
    with open(source, "wb") as out:
        out.write(n3d)
    status, text = zvtool(tool, "model", "load", source)
    check("N3D load", status == 0, text)
    stride, counts, got, triangles = parse_model(text)
    check("N3D stride and counts", (stride, counts[:3]) == (5, [3, 0, 2]), (stride, counts))
    check("N3D vertices", np.allclose(np.array(got).ravel(), vertices), got)
    check("N3D triangles", triangles == [[0, 1, 2], [2, 3, 0]], triangles)
    status, _ = zvtool(tool, "model", "n3d", source, copy)
    with open(copy, "rb") as written:
        data = written.read()
    check("N3D round trip", status == 0 and data == n3d, "written %d bytes" % len(data))

    # 16-bit indices come back as 32-bit ones.
    short = (b"N3D" + struct.pack("<I", 2) + format_record(1, 3, [3]) + struct.pack("<II", 3, 3)
             + struct.pack("<9f", *range(9)) + struct.pack("<3H", 0, 1, 2))
    with open(source, "wb") as out:
        out.write(short)
    zvtool(tool, "model", "n3d", source, copy)
    with open(copy, "rb") as written:
        data = written.read()
    check("16-bit indices widened", data[3:7] == struct.pack("<I", 4) and data[-12:] == struct.pack("<3I", 0, 1, 2))

    # PLY: float positions and uchar colours; a four-corner face leaves its last token as the next face's count.
    ply = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float confidence\n"
           "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
           "0 0 0 255 0 51\n1 0 0 0 255 0\n0  1 0 0 0 255\n4 0 1 2 3\n1 2 0\n")
    path = os.path.join(folder, "colours.ply")
    with open(path, "w") as out:
        out.write(ply)
    status, text = zvtool(tool, "model", "load", path)
    check("PLY load", status == 0, text)
    stride, counts, got, triangles = parse_model(text)
    check("PLY stride", stride == 6, stride)
    check("PLY counts: a_vertex 3, a_diffuse 3", counts == [3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0], counts)
    check("PLY colours divided by 255", np.allclose(got[0], [0, 0, 0, 1, 0, 0.2]), got)
    check("PLY faces", triangles == [[0, 1, 2], [1, 2, 0]], triangles)

    # 3DS: one counter-clockwise triangle in z = 0 with mapping coordinates.
    def chunk(ident, body):
        return struct.pack("<HI", ident, len(body) + 6) + body

    points = struct.pack("<H9f", 3, 0, 0, 0, 1, 0, 0, 0, 1, 0)
    faces = struct.pack("<H4H", 1, 0, 1, 2, 0)
    mapping = struct.pack("<H6f", 3, 0, 0, 1, 0, 0, 1)
    mesh = chunk(0x4100, chunk(0x4110, points) + chunk(0x4120, faces) + chunk(0x4140, mapping))
    data = chunk(0x4D4D, chunk(0x0002, b"\3\0\0\0") + chunk(0x3D3D, chunk(0x4000, b"triangle\0" + mesh)))
    path = os.path.join(folder, "one.3ds")
    with open(path, "wb") as out:
        out.write(data)
    status, text = zvtool(tool, "model", "load", path)
    check("3DS load", status == 0, text)
    stride, counts, got, triangles = parse_model(text)
    check("3DS layout", (stride, counts[:3]) == (8, [3, 3, 2]), (stride, counts))
    check("3DS normals are +z", all(np.allclose(v[3:6], [0, 0, 1]) for v in got), got)
    check("3DS mapping", np.allclose([v[6:8] for v in got], [[0, 0], [1, 0], [0, 1]]), got)
    check("3DS triangle", triangles == [[0, 1, 2]], triangles)

    # Built models list the same way as loaded files: the header, one row per vertex, one row per triangle.
    for built in (("sphere", "4", "3"), ("standard", "2")):
        status, text = zvtool(tool, "model", *built)
        stride, counts, got, triangles = parse_model(text)
        check("%s listing" % built[0], status == 0 and sum(counts) == stride and len(got) > 0 and triangles
              and all(len(v) == stride for v in got) and all(len(t) == 3 for t in triangles), text)

    # Refused files print error and exit 1.
    columns = "".join("property float x\n" for _ in range(12))
    broken = {
        "ply12.ply": ("ply\nformat ascii 1.0\nelement vertex 1\n" + columns + "end_header\n" + "1 " * 12).encode(),
        "short.3ds": data[:-3],
        "index.ply": ply.replace("1 2 0\n", "1 2 3\n").encode(),
    }
    for name, content in broken.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(content)
        status, text = zvtool(tool, "model", "load", path)
        check("refused " + name, (status, text) == (1, "error\n"), (status, text))
    status, _ = zvtool(tool, "model", "load")
    check("bad arguments exit 2", status == 2)


def cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def inside_triangle(p, a, b, c):
    d1, d2, d3 = cross(a, b, p), cross(b, c, p), cross(c, a, p)
    return (d1 > 0 and d2 > 0 and d3 > 0) or (d1 < 0 and d2 < 0 and d3 < 0)


def geometry(tool):
    rng = random.Random(7)
    cases, expected = [], []
    # The cubics numpy solves: three real roots, one, and quadratics.
    cubics = []
    for _ in range(40):
        roots = sorted(rng.choice([-3, -2, -1, 1, 2, 4]) * rng.uniform(0.5, 2) for _ in range(3))
        if min(abs(roots[0] - roots[1]), abs(roots[1] - roots[2])) < 0.2:
            continue
        a = rng.uniform(0.5, 3)
        cubics.append([a * c for c in np.poly(roots)])
    for _ in range(20):
        cubics.append([rng.uniform(0.5, 2), 0, rng.uniform(0.5, 4), rng.uniform(-5, 5)])  # one real root
    cubics += [[0, 1, -3, 2], [0, 0, 2, -1], [0, 0, 0, 5], [1, -6, 11, -6]]
    for coefficients in cubics:
        cases.append("cubic " + " ".join("%.17g" % c for c in coefficients))
    hulls = []
    for size in (4, 5, 8, 12, 20):
        for _ in range(6):
            hulls.append([(rng.randint(-500, 500) / 8, rng.randint(-500, 500) / 8) for _ in range(size)])
    for points in hulls:
        cases.append("hull " + " ".join("%g %g" % p for p in points))
    fixed = [
        ("triangle 0 0 0 0 0 0 1 0 0 0 1 0", "1"),
        ("triangle 0.5 0.5 0 0 0 0 1 0 0 0 1 0", "0"),
        ("polygon 0.5 0.5 0 0 1 0 1 1 0 1", "1"),
        ("polygon 1.5 0.5 0 0 1 0 1 1 0 1", "0"),
        ("ray 0 0 1 0 2 -1 2 1", "1"),
        ("ray 0 0 -1 0 2 -1 2 1", "0"),
        ("orientation 0 1 0 0 1 0", "1"),
        ("segments 0 0 2 2 0 2 2 0", "1 1 1"),
        ("segments 0 0 2 2 0 1 2 3", "0"),
        ("cubic 1 -6 11 -6", "3 1 2"),
        ("cubic 0 0 0 5", ""),
    ]
    cases += [case for case, _ in fixed]
    cases += ["kernel 1 1", "kernel 2 0", "kernel 0 1"]
    status, text = zvtool(tool, "geometry", stdin="\n".join(cases) + "\n")
    check("geometry runs", status == 0, text)
    answers = dict(zip(cases, text.split("\n")))
    for coefficients in cubics:
        got = sorted(float(v) for v in answers["cubic " + " ".join("%.17g" % c for c in coefficients)].split())
        trimmed = np.trim_zeros(np.array(coefficients, dtype=float), "f")
        want = sorted(r.real for r in np.roots(trimmed) if abs(r.imag) < 1e-7) if len(trimmed) > 1 else []
        check("cubic %r" % coefficients, len(got) == len(want) and np.allclose(got, want, atol=1e-6), (got, want))
    for points in hulls:
        got = [int(v) for v in answers["hull " + " ".join("%g %g" % p for p in points)].split()]
        extreme = {i for i, p in enumerate(points)
                   if not any(inside_triangle(p, *(points[j] for j in trio))
                              for trio in itertools.combinations([j for j in range(len(points)) if j != i], 3))}
        if len(points) <= 3:
            extreme = set(range(len(points)))
        ring = [points[i] for i in got]
        left = all(cross(ring[k], ring[(k + 1) % len(ring)], ring[(k + 2) % len(ring)]) > 0 for k in range(len(ring)))
        check("hull of %d points" % len(points), set(got) == extreme and len(got) == len(extreme) and left,
              (got, sorted(extreme)))
    for case, want in fixed:
        check(case, answers[case] == want, answers[case])
    kernel = [float(v) for v in answers["kernel 1 1"].split()]
    check("kernel 1 normalised", len(kernel) == 9 and abs(sum(kernel) - 1) < 1e-6 and max(kernel) == kernel[4])
    check("kernel 2 unnormalised", len(answers["kernel 2 0"].split()) == 25 and float(answers["kernel 2 0"].split()[12]) == 1)
    check("kernel 0", answers["kernel 0 1"] == "1")
    for bad in ("cubic 1 2", "spline 1 2 3", "kernel 1.5 1", "hull 1 2 3"):
        status, _ = zvtool(tool, "geometry", stdin=bad + "\n")
        check("malformed %r exits 2" % bad, status == 2, status)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        model_files(tool, folder)
    geometry(tool)
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
