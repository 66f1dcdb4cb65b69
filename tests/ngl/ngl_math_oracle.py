"""Feeds `zvtool ngl math` random cases and checks every answer against numpy, built from the
engine's tables: column-major matrices, rotations laid out transposed, quaternions (x, y, z, w).
Usage: ngl_math_oracle.py ZVTOOL [CASES]. Prints each disagreement; exits 1 if there is any."""
import subprocess
import sys

import numpy as np

rng = np.random.default_rng(20261217)


def col(m):
    """A 4 x 4 array from sixteen floats in storage order (column-major)."""
    return np.array(m, dtype=np.float64).reshape(4, 4).T


def flat(a):
    return list(a.T.flatten())


def rot_xyz(angle, x, y, z):
    s, c = np.sin(angle), np.cos(angle)
    t = 1 - c
    m = np.identity(4)
    m[0, 0], m[1, 0], m[2, 0] = x * x * t + c, x * y * t - z * s, x * z * t + y * s
    m[0, 1], m[1, 1], m[2, 1] = x * y * t + z * s, y * y * t + c, y * z * t - x * s
    m[0, 2], m[1, 2], m[2, 2] = x * z * t - y * s, y * z * t + x * s, z * z * t + c
    return m


def euler(a, b, g):
    sa, ca, sb, cb, sg, cg = np.sin(a), np.cos(a), np.sin(b), np.cos(b), np.sin(g), np.cos(g)
    e = [0.0] * 16
    e[0], e[1], e[2] = cb * cg, sa * sb * cg + ca * sg, -ca * sb * cg + sa * sg
    e[4], e[5], e[6] = -cb * sg, ca * cg - sa * sb * sg, sa * cg + ca * sb * sg
    e[8], e[9], e[10], e[15] = sb, -sa * cb, ca * cb, 1
    return col(e)


def from_quaternion(x, y, z, w):
    k = 2 / (x * x + y * y + z * z + w * w)
    e = [0.0] * 16
    e[0], e[1], e[2] = 1 - k * (y * y + z * z), k * (x * y - w * z), k * (x * z + w * y)
    e[4], e[5], e[6] = k * (x * y + w * z), 1 - k * (x * x + z * z), k * (y * z - w * x)
    e[8], e[9], e[10], e[15] = k * (x * z - w * y), k * (y * z + w * x), 1 - k * (x * x + y * y), 1
    return col(e)


def quaternion(m):
    e = flat(m)
    t = e[0] + e[5] + e[10]
    if t > 0:
        return [e[9] - e[6], e[2] - e[8], e[4] - e[1], t + 1]
    if e[0] > e[5] and e[0] > e[10]:
        return [e[0] + 1 - e[5] - e[10], e[4] + e[1], e[2] + e[8], e[9] - e[6]]
    if not e[5] > e[10]:
        return [e[2] + e[8], e[6] + e[9], e[10] + 1 - e[0] - e[5], e[4] - e[1]]
    return [e[1] + e[4], e[5] + 1 - e[0] - e[10], e[6] + e[9], e[2] - e[8]]


def matrix():
    """Well-conditioned: random entries on a strong diagonal."""
    return rng.uniform(-1, 1, (4, 4)) + np.identity(4) * 3


def numbers(values):
    return " ".join("%.9g" % v for v in values)


def cross(a, b):
    return np.cross(np.array(a), np.array(b))


def case():
    """One random case: the input line and numpy's answer."""
    op = rng.choice(OPERATIONS)
    a, b = matrix(), matrix()
    # Inputs go through float32 on our side: give numpy the same values.
    a, b = a.astype(np.float32).astype(np.float64), b.astype(np.float32).astype(np.float64)
    v = [float(np.float32(x)) for x in rng.uniform(-2, 2, 12)]
    angle = float(np.float32(rng.uniform(-3, 3)))
    if op == "multiply":
        return f"multiply {numbers(flat(a))} {numbers(flat(b))}", flat(a @ b)
    if op == "inverse":
        return f"inverse {numbers(flat(a))}", flat(np.linalg.inv(a))
    if op == "determinant":
        return f"determinant {numbers(flat(a))}", [np.linalg.det(a)]
    if op == "transposed":
        return f"transposed {numbers(flat(a))}", flat(a.T)
    if op == "normalMatrix":
        n = np.linalg.inv(a[:3, :3]).T
        return f"normalMatrix {numbers(flat(a))}", list(n.T.flatten())
    if op == "translation":
        m = np.identity(4)
        m[:3, 3] = v[:3]
        return f"translation {numbers(v[:3])}", flat(m)
    if op == "scaling":
        return f"scaling {numbers(v[:3])}", flat(np.diag(v[:3] + [1]))
    if op == "rotation":
        return f"rotation {angle} {numbers(v[:3])}", flat(rot_xyz(angle, *v[:3]))
    if op in ("rotationX", "rotationY", "rotationZ"):
        axis = {"rotationX": (1, 0, 0), "rotationY": (0, 1, 0), "rotationZ": (0, 0, 1)}[op]
        return f"{op} {angle}", flat(rot_xyz(angle, *axis))
    if op == "rotationFromEuler":
        return f"rotationFromEuler {numbers(v[:3])}", flat(euler(*v[:3]))
    if op == "eulerAngles":
        angles = [float(np.float32(x)) for x in rng.uniform(-1.2, 1.2, 3)]
        m = euler(*angles).astype(np.float32).astype(np.float64)
        e = flat(m)
        return f"eulerAngles {numbers(e)}", [np.arctan2(-e[9], e[10]), np.arcsin(e[8]), np.arctan2(-e[4], e[0])]
    if op == "fromQuaternion":
        return f"fromQuaternion {numbers(v[:4])}", flat(from_quaternion(*v[:4]))
    if op == "quaternion":
        m = euler(*v[:3]).astype(np.float32).astype(np.float64)
        return f"quaternion {numbers(flat(m))}", quaternion(m)
    if op == "ortho":
        l, r, bo, t, n, f = -2 - abs(v[0]), 2 + abs(v[1]), -2 - abs(v[2]), 2 + abs(v[3]), 0.5, 50
        m = np.identity(4)
        m[0, 0], m[1, 1], m[2, 2] = 2 / (r - l), 2 / (t - bo), -2 / (f - n)
        m[0, 3], m[1, 3], m[2, 3] = -(r + l) / (r - l), -(t + bo) / (t - bo), -(f + n) / (f - n)
        return f"ortho {numbers([l, r, bo, t, n, f])}", flat(m)
    if op == "frustum":
        l, r, bo, t, n, f = -2 - abs(v[0]), 2 + abs(v[1]), -2 - abs(v[2]), 2 + abs(v[3]), 0.5, 50
        m = np.zeros((4, 4))
        m[0, 0], m[1, 1] = 2 * n / (r - l), 2 * n / (t - bo)
        m[0, 2], m[1, 2], m[2, 2], m[3, 2] = (r + l) / (r - l), (t + bo) / (t - bo), -(f + n) / (f - n), -1
        m[2, 3] = -2 * f * n / (f - n)
        return f"frustum {numbers([l, r, bo, t, n, f])}", flat(m)
    if op == "perspective":
        fovy, aspect, n, f = 0.3 + abs(v[0]), 0.5 + abs(v[1]), 0.25, 40
        q = np.cos(fovy / 2) / np.sin(fovy / 2)
        m = np.zeros((4, 4))
        m[0, 0], m[1, 1], m[2, 2], m[3, 2], m[2, 3] = q / aspect, q, (n + f) / (n - f), -1, 2 * f * n / (n - f)
        return f"perspective {numbers([fovy, aspect, n, f])}", flat(m)
    if op == "lookAt":
        eye, center, up = np.array(v[0:3]), np.array(v[3:6]) + 5, np.array(v[6:9])
        fw = (center - eye) / np.linalg.norm(center - eye)
        u = up / np.linalg.norm(up)
        s = cross(fw, u)
        u2 = cross(s, fw)
        view = np.identity(4)
        view[0, :3], view[1, :3], view[2, :3] = s, u2, -fw
        t = np.identity(4)
        t[:3, 3] = -eye
        return f"lookAt {numbers(flat(a))} {numbers(list(eye) + list(center) + list(up))}", flat(a @ view @ t)
    if op == "transformVector":
        return f"transformVector {numbers(flat(a))} {numbers(v[:4])}", list(a @ np.array(v[:4]))
    if op == "project":
        p = a @ np.array(v[:4])
        w, h = 640, 480
        out = [(p[0] / p[3] + 1) * w / 2, (p[1] / p[3] + 1) * h / 2, (p[2] / p[3] + 1) * 0.5, p[3]]
        return f"project {numbers(flat(a))} {numbers(v[:4])} {w} {h}", out
    if op == "unproject":
        w, h = 640, 480
        x = np.array([2 * v[0] / w - 1, 2 * v[1] / h - 1, 2 * v[2] - 1, v[3]])
        return f"unproject {numbers(flat(a))} {numbers(v[:4])} {w} {h}", list(a @ x)
    if op == "boxTransform":
        box = v[:3] + [abs(x) for x in v[3:6]]
        x, y, z, bw, bh, bd = box
        corners = np.array([[cx, cy, cz, 1] for cz in (z, z + bd) for cy in (y, y + bh) for cx in (x, x + bw)])
        points = (a @ corners.T).T[:, :3]
        lo, hi = points.min(axis=0), points.max(axis=0)
        return f"boxTransform {numbers(box)} {numbers(flat(a))}", list(lo) + list(hi - lo)
    if op == "boxUnite":
        p, q = v[:3] + [abs(x) for x in v[3:6]], v[6:9] + [abs(x) for x in v[9:12]]
        lo = [min(p[i], q[i]) for i in range(3)]
        hi = [max(p[i] + p[i + 3], q[i] + q[i + 3]) for i in range(3)]
        return f"boxUnite {numbers(p)} {numbers(q)}", lo + [hi[i] - lo[i] for i in range(3)]
    if op == "quatMultiply":
        p, q = np.array(v[:4]), np.array(v[4:8])
        vec = cross(p[:3], q[:3]) + p[3] * q[:3] + q[3] * p[:3]
        return f"quatMultiply {numbers(v[:8])}", list(vec) + [p[3] * q[3] - p[:3] @ q[:3]]
    if op == "rotationBetween":
        p, q = np.array(v[:3]), np.array(v[3:6])
        d, n = p @ q, np.sqrt((p @ p) * (q @ q))
        return f"rotationBetween {numbers(v[:6])}", list(cross(p, q)) + [d + n]
    # curve TYPE P Q FROM TO T
    kind = int(rng.integers(0, 5))
    t = float(np.float32(rng.uniform(0, 1)))
    fr, to = v[0] * 10, v[1] * 10
    if kind == 0:
        return f"curve 0 0 0 {fr} {to} {t}", [fr + (to - fr) * t]
    if kind == 1:
        p = abs(v[2]) + 0.5
        return f"curve 1 {p} 0 {fr} {to} {t}", [fr + t ** np.float32(p) * (to - fr)]
    if kind == 2:
        p = v[2] * 10
        return f"curve 2 {p} 0 {fr} {to} {t}", [(1 - t) ** 2 * fr + 2 * t * (1 - t) * p + t * t * to]
    if kind == 3:
        f = 3 * t * t * (1 - t) * 1.09 + 3 * t * (1 - t) ** 2 * 0.058 + t ** 3
        return f"curve 3 0 0 {fr} {to} {t}", [f * to + (1 - f) * fr]
    first, second = int(rng.integers(1000, 30000)), int(rng.integers(35000, 64000))
    ca, cb = first / 65535, second / 65535
    if t < ca:
        value = to + (t / ca) * (fr - to)
    elif t < cb:
        value = fr
    else:
        value = fr + ((t - cb) / (1 - cb)) * (to - fr)
    return f"curve 4 {first} {second} {fr} {to} {t}", [value]


OPERATIONS = ["multiply", "inverse", "determinant", "transposed", "normalMatrix", "translation", "scaling",
              "rotation", "rotationX", "rotationY", "rotationZ", "rotationFromEuler", "eulerAngles",
              "fromQuaternion", "quaternion", "ortho", "frustum", "perspective", "lookAt", "transformVector",
              "project", "unproject", "boxTransform", "boxUnite", "quatMultiply", "rotationBetween", "curve"]


def main():
    tool, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    cases = [case() for _ in range(count)]
    lines = "\n".join(line for line, _ in cases) + "\n"
    out = subprocess.run([tool, "ngl", "math"], input=lines.encode(), capture_output=True, check=False)
    answers = out.stdout.decode().splitlines()
    failures = 0
    if out.returncode != 0 or len(answers) != len(cases):
        print(f"zvtool answered {len(answers)} lines for {len(cases)} cases, status {out.returncode}")
        return 1
    for (line, expected), answer in zip(cases, answers):
        got = [float(x) for x in answer.split()]
        good = len(got) == len(expected) and all(
            abs(g - e) <= 1e-4 * max(1.0, abs(e)) for g, e in zip(got, expected))
        if not good:
            failures += 1
            print(f"{line}\n  ours:  {answer}\n  numpy: {numbers(expected)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
