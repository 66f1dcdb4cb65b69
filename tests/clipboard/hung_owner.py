#!/usr/bin/python3
"""A clipboard owner that lists text, HTML and PNG but answers only the text: the others are never sent, as by a
program that hangs. Prints "owning" once it owns CLIPBOARD, then the name of every target it is asked for.

usage: hung_owner.py TEXT"""
import sys
import threading
import os

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    text = sys.argv[1].encode()
    threading.Timer(600, lambda: os._exit(0)).start()
    screen = display.Display()
    window = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = screen.intern_atom("CLIPBOARD")
    targets = screen.intern_atom("TARGETS")
    utf8 = screen.intern_atom("UTF8_STRING")
    offered = [targets, utf8, screen.intern_atom("text/html"), screen.intern_atom("image/png")]
    window.set_selection_owner(clipboard, X.CurrentTime)
    screen.sync()
    if screen.get_selection_owner(clipboard) != window:
        sys.exit("could not own CLIPBOARD")
    print("owning", flush=True)
    while True:
        request = screen.next_event()
        if request.type != X.SelectionRequest:
            continue
        print(screen.get_atom_name(request.target), flush=True)
        if request.target == targets:
            request.requestor.change_property(request.property, Xatom.ATOM, 32, offered)
        elif request.target == utf8:
            request.requestor.change_property(request.property, utf8, 8, text)
        else:
            continue
        notify = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                       target=request.target, property=request.property)
        request.requestor.send_event(notify)
        screen.flush()


if __name__ == "__main__":
    main()
