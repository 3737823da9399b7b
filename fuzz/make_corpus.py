#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under fuzz/corpus/<target>/:
small realistic inputs (the drop files of the unit tests, item files, a
message, ANSI screens, markup texts and menu key streams)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "corpus")


def put(target, name, data):
    d = os.path.join(OUT, "fuzz_" + target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def lines(items, end="\r\n"):
    return "".join(l + end for l in items)


# Text drop files, as DOS and Linux hosts write them.
DOOR_SYS = [
    "COM2:", "14400", "8", "3", "38400", "Y", "N", "Y", "Y", "JOHN DOE",
    "SPRINGFIELD, IL", "217-555-1212", "217-555-3434", "SECRET", "100", "42", "03/14/88",
    "2700", "45", "GR", "23", "N", "1,2,3", "1", "12/31/99", "57", "Z", "10", "20", "150",
    "1000", "01/01/70", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "ALICE SYSOP", "JD", "00:00", "Y",
    "N", "N", "7", "0", "12/20/26", "09:50", "08:15", "10", "2", "500", "3000",
    "Likes antiques", "5", "33"]
CALLINFO = [
    "JOHN DOE", "3", "SPRINGFIELD, IL", "100", "45", "COLOR", "SECRET", "57", "15", "0",
    "09:50  12-22-26", "1,2,3", "2", "500", "10", "0", "217-555-1212", "06/02/94 14:05", "N",
    "Z", "12-20-26", "42", "23", "0", "10", "20", "8", "REMOTE", "COM2", "01/01/70", "38400",
    "N81", "V.42bis/MNP5", "0", "3", "END"]
DORINFO = [
    "THE ANTIQUE ATTIC", "ALICE", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE",
    "SPRINGFIELD, IL", "1", " 100", " 45", "-1"]
GTUSER = "A JOHN SMITH 1 2400,9600 ANSI 12-21-26 60 45 23:50"
SFDOORS = [
    "57", "JOHN DOE", "SECRET", "JOHN", "2400", "2", "45", "0", "C:\\SF\\", "TRUE", "100", "10",
    "20", "60", "35400", "30", "FALSE", "FALSE", "0", "0", "TRUE", "", "", "3", "0", "2", "500",
    "10", "150", "1000", "217-555-1212", "SPRINGFIELD, IL", "1"]
TRIBBS = [
    "57", "JOHN DOE ", "SECRET", "100", "N", "Y", "45", "217-555-1212", "SPRINGFIELD, IL",
    "01/01/70", "3", "2", "14400", "38400", "N81", "Y", "THE ANTIQUE ATTIC", "ALICE VAN SYSOP"]
USERINFO = [
    "JOHN DOE", "2400", "Y", "N", "Y", "09:50 12/22/26", "ANSI", "30", "X", "5", "7", "NONE",
    "3", "A", "B", "C", "1000", "2000", "END"]
DOOR32 = ["2", "5", "38400", "Example BBS 1.0", "57", "JOHN DOE", "JD", "100", "45", "1", "3"]
DOOR32_LOCAL = ["0", "0", "0", "Example BBS 1.0", "1", "SYSOP", "SYSOP", "255", "999", "1", "1"]
CHAIN = [
    "7", "GRACE", "Grace Hopper", "", "36", "F", "      0.00", "12/20/26", "80", "25", "50", "0",
    "0", "1", "1", "    2700.00", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "LOG0001.LOG", "38400",
    "1", "The Antique Attic", "Sam Sysop", "36000", "600", "12", "3", "40", "8", "8N1", "38400",
    "0", "N", "N", "N", "0", "0"]


def text_drop_files():
    for target, content in [("doorsys", DOOR_SYS), ("callinfo", CALLINFO),
                            ("dorinfo", DORINFO), ("gtuser", [GTUSER]),
                            ("sfdoors", SFDOORS), ("tribbs", TRIBBS),
                            ("userinfo", USERINFO), ("door32", DOOR32), ("chain", CHAIN)]:
        t = "dropfile_" + target
        put(t, "crlf", lines(content))
        put(t, "lf", lines(content, "\n"))
    put("dropfile_doorsys", "short", lines(DOOR_SYS[:6]))
    put("dropfile_doorsys", "ctrl-z", lines(DOOR_SYS) + "\x1a")
    put("dropfile_doorsys", "32-lines", lines(DOOR_SYS[:32]))
    put("dropfile_callinfo", "30-lines", lines(CALLINFO[:30]))
    local = list(DORINFO)
    local[3] = "COM0"
    put("dropfile_dorinfo", "local", lines(local))
    put("dropfile_sfdoors", "32-lines", lines(SFDOORS[:32]))
    put("dropfile_gtuser", "local", "Z SYSOP 0 LOCAL,LOCAL ASCII 12-22-26 999 999 10:00\r\n")
    put("dropfile_door32", "local", lines(DOOR32_LOCAL))
    put("dropfile_chain", "30-lines", lines(CHAIN[:30], "\n"))


# PCBoard's binary files, as in the unit tests.
def at(rec, offset, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    rec[offset:offset + len(data)] = data


def pcboard_sys(record=2):
    r = bytearray(b" " * 128)
    at(r, 0, "-1 0-1 0 ")
    at(r, 9, "-1Y")
    at(r, 13, "38400")
    at(r, 18, "14400")
    at(r, 23, struct.pack("<h", record))
    at(r, 25, "JOHN")
    at(r, 40, "SECRET")
    at(r, 52, struct.pack("<h", 590))
    at(r, 54, struct.pack("<h", 5))
    at(r, 56, "09:50")
    at(r, 80, "EN")
    at(r, 84, "JOHN DOE")
    at(r, 109, struct.pack("<h", 45))
    r[111] = 3
    r[125] = ord("2")
    return bytes(r)


def users_sys(version):
    r = bytearray(285 if version >= 1500 else 258)
    at(r, 0, struct.pack("<h", version))
    at(r, 40, "JOHN DOE")
    at(r, 66, "SPRINGFIELD, IL")
    at(r, 91, "SECRET")
    at(r, 104, "217-555-1212  ")
    at(r, 118, "217-555-3434  ")
    at(r, 134, "08:15 ")
    r[140] = 1
    r[141] = ord("Z")
    at(r, 145, struct.pack("<h", 110))
    at(r, 147, struct.pack("<h", 42))
    r[149] = 23
    at(r, 150, struct.pack("<h", 10))
    at(r, 152, struct.pack("<h", 20))
    at(r, 158, "Likes antiques")
    at(r, 220, struct.pack("<h", 25))
    if version >= 1500:
        r[258] = ord("1")
        at(r, 259, "JD")
    return bytes(r)


def pcboard_dat(line78="0"):
    return lines(["USERS" if n == 29 else (line78 if n == 78 else "0") for n in range(1, 79)])


def pcboard_files():
    put("dropfile_pcboard", "record-2", pcboard_sys())
    put("dropfile_pcboard", "with-tail", pcboard_sys() + b"\x01\x02host\x00\xff")
    put("dropfile_pcboard", "record-3-local", pcboard_sys(3)[:18] + b"Local" + pcboard_sys(3)[23:])
    put("dropfile_userssys", "version-1400", users_sys(1400))
    put("dropfile_userssys", "version-1500", users_sys(1500) + b"tail")
    put("dropfile_pcboarddat", "sound", pcboard_dat())
    put("dropfile_pcboarddat", "sysop-next", pcboard_dat("-1"))
    put("dropfile_pcboarddat", "lf", pcboard_dat().replace("\r\n", "\n"))


# Item files of 729-byte records.
def item(end_day, description, seller="Ann Seller", high_bid=0, bidder="NONE"):
    def text(s, n):
        return s.encode("latin-1")[:n].ljust(n, b" ")
    return (struct.pack("<ii", 2449354, end_day) + text(seller, 50) + text(description, 60) +
            struct.pack("<h", 10) + text("An oak chair with four legs", 75) + text("", 75) +
            text("", 75) + struct.pack("<h", high_bid) + text(bidder, 50) +
            text("12 Elm Street", 60) + text("Springfield, IL 62701", 60) +
            text("217-555-1212", 20) + struct.pack("<h", 0) + text("NONE", 50) +
            text("", 60) + text("", 60) + text("", 20))


def item_files():
    one = item(2449400, "Oak chair")
    assert len(one) == 729
    three = one + item(2449300, "Brass lamp", "Bob Seller", 25, "JOHN DOE") + item(2449500, "Quilt")
    put("items", "one", one + b"\x01")
    put("items", "three", three + b"\xff")
    put("items", "three-keep-none", three + b"\x00")
    put("items", "partial-tail", three + b"\x55" * 100)
    put("items", "empty", b"")


def messages():
    msg = ["JOHN DOE", "Ann Seller", "Oak chair", "25", "JOHN DOE", "12 Elm Street",
           "Springfield, IL 62701", "217-555-1212", "0", "NONE", "", "", ""]
    put("messages", "to-caller", lines(msg) + "\x00")
    put("messages", "to-caller-plain", lines(msg) + "\x02")
    put("messages", "for-someone-else", lines(msg) + "\x01")
    put("messages", "short", lines(msg[:4]) + "\x00")
    put("messages", "lf", lines(msg, "\n") + "\x00")


# ANSI screens: the demo's opening screen and a few sequences of ANSI art.
def ansi():
    with open(os.path.join(ROOT, "demo", "open.ans"), "rb") as f:
        put("ansi", "open.ans", f.read() + b"\x00\x00\x00\x00\x01\x19\x01")
    e = "\x1b["
    put("ansi", "colours", e + "0;1;33;44mYellow on blue" + e + "5;31mBlink" + e + "7mRev" +
        e + "0m\r\n\tTab\bX\a" + "\x00\x00\x00\x00\x00\x19\x01")
    put("ansi", "moves", e + "2J" + e + "10;20HHere" + e + "s" + e + "5A" + e + "3C" + e + "u" +
        e + "K" + e + "1;1f" + e + "99B" + e + "99D" + e + "J" + "\x07\x00\x00\x00\x01\x17\x02")
    put("ansi", "scroll", "\r\n".join("Line %d" % n for n in range(40)) + "\x00" * 4 + "\x01\x17\x03")
    put("ansi", "wrap", "x" * 80 + "y" + "\xc9" + "\xcd" * 78 + "\xbb" + "\x00\x00\x00\x00\x00\x19\x01")


# Markup texts as the screens print them; the arguments come from the end.
def markup():
    texts = [" Press (%}ENTER}) to Continue ", "@To:@ JOHN DOE",
             "@Highest Bid:@ `$`25", "*@bright@ %^blink^ *%|both| {plain}", "~unpaired",
             "a" * 90, "@Phone #@ : 217-555-1212"]
    for n, t in enumerate(texts):
        put("markup", "text-%d" % n, t + "\x05\x01\x01\x00\x0a\x14\x00\x01\x00\x01\x01\x0b\x00")


# Menu key streams from the caller and the sysop's keyboard.
def keys():
    streams = {"menu-choice": "1\r", "quit": "Q\r", "answer": "Oak chair with legs\r",
               "rub-out": "abc\b\b\bxyz\r", "long-line": "word " * 40 + "\r",
               "escape": "\x1b[A\x1b[B\r", "high-bytes": "\x80\xff\xe9\r"}
    for name, s in streams.items():
        put("keys", name, s + "\x00\x0a\x05\x01\x01\x50\x00\x01")
    put("keys", "sysop-keys", "\r\x00\x48\x00\x50\x00\x4b" + "\x00\x0a\x05\x00\x01\x50\x00\x02")


# Whole sessions at the main menu, one byte for the terminal, then the keys.
def menu():
    sessions = {"browse": "1\r\r\r\r6", "bid": "1" + "3\r2\r30\rY\r" + "\r\r\r6",
                "add": "3Old clock\rA clock that ticks\r\r\r15\r7\rY\r\r6",
                "delete": "2\r1\rY\r\r6", "quickscan": "4\r\r\r6", "top-bids": "5\r\r6",
                "search": "1" + "4\rlamp\r\r\r\r6", "garbage": "9x\x1b[A\b\b7\r6"}
    for name, keys in sessions.items():
        put("menu", name, "\x00" + keys)
    put("menu", "plain-terminal", "\x01" + "1\r\r6")


# League packet bodies (the target signs them as a member's): the header, then
# events, in the older door's payloads and with the league number after them.
def league():
    def addr(z, n, f, p=0):
        return struct.pack("<HHHH", z, n, f, p)

    def body(events, seq=1, ack=0, resend=0, frm=(1, 100, 2), to=(1, 100, 1)):
        out = b"LMLP\x01" + addr(*frm) + addr(*to) + struct.pack("<QQQH", seq, ack, resend, len(events))
        for kind, payload in events:
            out += struct.pack("<BI", kind, len(payload)) + payload
        return out

    def text(s, n):
        return s.encode("latin-1")[:n].ljust(n, b" ")

    lamp = item(2461402, "brass lamp")
    identity = lamp[:4] + lamp[8:118]
    number = struct.pack("<Q", 0x1234567890ABCDEF)
    bid = identity + text("Cy Caller", 50) + struct.pack("<h", 20) + text("1 Pier", 60) + text("Bay", 60) + text("555", 20)
    answer = lamp + text("Cy Caller", 50) + struct.pack("<hB", 20, 0)
    closed = lamp + b"\x01" + addr(1, 100, 2) + addr(1, 100, 1)
    put("league_packet", "control", body([], seq=0, ack=3, resend=2))
    put("league_packet", "item", body([(1, lamp + number + addr(1, 100, 1) + addr(1, 100, 2))]))
    put("league_packet", "item-older", body([(1, lamp)]))
    put("league_packet", "bid", body([(2, bid + number)]))
    put("league_packet", "bid-older", body([(2, bid)]))
    put("league_packet", "answers", body([(3, answer + number), (3, answer[:-1] + b"\x02" + number), (3, answer)]))
    put("league_packet", "closed", body([(4, closed + number), (4, closed)], seq=7, ack=1))
    put("league_packet", "cut", body([(1, lamp)])[:100])


def main():
    text_drop_files()
    pcboard_files()
    item_files()
    messages()
    ansi()
    markup()
    keys()
    menu()
    league()
    return 0


if __name__ == "__main__":
    sys.exit(main())
