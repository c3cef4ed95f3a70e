"""The e2e helpers' reading of sanitizer and valgrind reports: errors always count, leaks only
when their stack reaches this source tree."""

import os
import unittest

from clientui import SOURCE_ROOT, sanitizer_reports

OURS = os.path.join(SOURCE_ROOT, "client", "shell", "MainWindow.cpp")


class SanitizerReportsTest(unittest.TestCase):

    def test_table(self):
        rows = [
            ("clean output", ["m_ok is true", "Allt OK"], []),
            ("leak in our code",
             ["Direct leak of 40 byte(s) in 1 object(s) allocated from:",
              "    #0 0x7f in operator new(unsigned long)",
              "    #1 0x55 in MainWindow::ShowMenuDialog() %s:161" % OURS, ""],
             ["Direct leak of 40 byte(s) in 1 object(s) allocated from:"]),
            ("leak of a library only",
             ["Direct leak of 1032 byte(s) in 1 object(s) allocated from:",
              "    #0 0x7f in __interceptor_realloc",
              "    #1 0x7f  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x34a64)", "",
              "Indirect leak of 56 byte(s) in 1 object(s) allocated from:",
              "    #1 0x7f  (<unknown module>)", ""],
             []),
            ("library leak, then ours",
             ["Direct leak of 8 byte(s) in 1 object(s) allocated from:",
              "    #1 0x7f  (<unknown module>)", "",
              "Indirect leak of 16 byte(s) in 1 object(s) allocated from:",
              "    #2 0x55 in Form::Login::Login() %s:9" % OURS, ""],
             ["Indirect leak of 16 byte(s) in 1 object(s) allocated from:"]),
            ("use after free",
             ["==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6"],
             ["==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6"]),
            ("leak summary line alone",
             ["==12==ERROR: LeakSanitizer: detected memory leaks"], []),
            ("data race", ["WARNING: ThreadSanitizer: data race (pid=7)"],
             ["WARNING: ThreadSanitizer: data race (pid=7)"]),
            ("undefined behaviour", ["x.cpp:3:5: runtime error: signed integer overflow"],
             ["x.cpp:3:5: runtime error: signed integer overflow"]),
            ("valgrind error", ["==9== Invalid read of size 4"], ["==9== Invalid read of size 4"]),
            ("valgrind leak in our code",
             ["==9== 40 bytes in 1 blocks are definitely lost in loss record 3 of 9",
              "==9==    by 0x1: MainWindow::OnRightClick(short, short) (%s:300)" % OURS, "==9== "],
             ["==9== 40 bytes in 1 blocks are definitely lost in loss record 3 of 9"]),
            ("valgrind library leak, then an error in our code",
             ["==9== 8 bytes in 1 blocks are definitely lost in loss record 1 of 9",
              "==9==    by 0x1: ??? (in /usr/lib/x86_64-linux-gnu/libX11.so.6.4.0)", "==9== ",
              "==9== Invalid write of size 1",
              "==9==    at 0x2: Surface::Paint() (%s:10)" % OURS],
             ["==9== Invalid write of size 1"]),
        ]
        for name, lines, expected in rows:
            with self.subTest(name):
                self.assertEqual(sanitizer_reports(lines), expected)


if __name__ == "__main__":
    unittest.main()
