"""The multi-viewer grid's geometry written out from its description, independent of the C++ code."""
import math


def trunc(v):
    return float(math.trunc(v))


def minimum_tile_width(tb, W, H, n):
    best = 180.0
    if n <= 0:
        return best

    def width_for(c, k):
        column = (W - 14 * (c + 1)) / c
        row = (H - 14 * (k + 1)) / k
        return min(column, (row - tb) / 0.75)

    root = math.trunc(math.sqrt(n))
    if W > H:
        K = min(root, math.trunc((W + 14) / (tb + 135 + 14)))
        for k in range(K, 0, -1):
            best = max(best, width_for(math.ceil(n / k), k))
    else:
        K = min(root, math.trunc((W + 14) / 194))
        for c in range(K, 0, -1):
            best = max(best, width_for(c, math.ceil(n / c)))
    return best


def layout(w, h, n, fraction, tb=35.0, cb=25.0, inset=0.0, zoomed=False, zoom_index=-1, x=0.0, y=0.0):
    """Returns (columns, rows, tile width, tile height, pages, [(x, y, w, h)...])."""
    h1 = h - inset
    if zoomed:
        columns, rows, tw, th = 1, 1, trunc(w), trunc(h1)
        gy, gh = y, h1
    else:
        gy, gh = y + cb, h1 - cb
        W, H = w - 28, gh - 28
        m = minimum_tile_width(tb, w, gh, n)
        f = fraction ** 3
        if W > H:
            min_h = 0.75 * m + tb
            max_h = max(H, min_h)
            if W < (max_h - tb) / 0.75:
                max_h = 0.75 * W + tb
            th = trunc(min_h + (max_h - min_h) * f)
            tw = trunc((th - tb) / 0.75)
        else:
            max_w = max(W, m)
            if H < 0.75 * max_w + tb:
                max_w = (H - tb) / 0.75
            tw = trunc(m + (max_w - m) * f)
            th = trunc(0.75 * tw + tb)
        columns = math.trunc((w - 14) / (tw + 14))
        rows = math.trunc((gh - 14) / (th + 14))
    # Too small a pager still shows one tile per page.
    columns, rows = max(columns, 1), max(rows, 1)
    pages = math.ceil(n / (columns * rows)) if n > 0 else 0
    hg = (w - columns * tw) / (columns + 1)
    vg = (gh - rows * th) / (rows + 1)
    page, px, cx, row_y = 0, hg, hg, gy + gh - vg - th
    frames = []
    for i in range(n):
        if i == zoom_index:
            frames.append((trunc(w * page), 0.0, trunc(w), trunc(h1)))
        else:
            frames.append((trunc(cx), trunc(row_y), tw, th))
        nx = cx + tw + hg
        if nx + tw > px + w:
            cx = px
            row_y -= th + vg
            if row_y < 0:
                page += 1
                row_y = gy + gh - vg - th
                px += w
                cx = px
        else:
            cx = nx
    return columns, rows, tw, th, pages, frames


if __name__ == "__main__":
    for f in (0, 0.5, 1):
        c, r, tw, th, p, _ = layout(1440, 900, 16, f)
        print(f, c, r, tw, th, p)
