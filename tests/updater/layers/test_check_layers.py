"""The layer check against copies of updater/ with one fault planted each: an include that goes up,
one into a folder that is no layer, a circle of includes, an include of a missing file; and the
tree as it stands passes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
UPDATER = os.path.normpath(os.path.join(HERE, "..", "..", "..", "updater"))


def check(updater):
    result = subprocess.run([sys.executable, CHECK, updater], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60, text=True)
    return result.returncode, result.stdout


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.updater = os.path.join(self.work, "updater")
        shutil.copytree(UPDATER, self.updater, ignore=shutil.ignore_patterns("*.txt"))

    def tearDown(self):
        shutil.rmtree(self.work)

    def plant(self, path, text):
        full = os.path.join(self.updater, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a", encoding="utf-8") as f:
            f.write(text)

    def test_the_tree_passes(self):
        status, out = check(UPDATER)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(" 0 offences\n"), out)

    def test_planted_faults(self):
        # (file, text appended to it) planted, the offence the check names
        cases = [
            ([("http/HTTPaccessConn.cpp", '#include "updater/sync/SyncState.h"\n')],
             "updater/http/HTTPaccessConn.cpp:"),
            ([("platform/FileSystem.h", '#include "updater/report/Report.h"\n')], "(not below platform)"),
            ([("sign/Sha256.h", '#include "updater/platform/FileSystem.h"\n')], "(not below sign)"),
            ([("report/Report.h", '#include "updater/app/Options.h"\n')], "(not below report)"),
            ([("extra/Thing.h", "#pragma once\n")], "updater/extra is no layer"),
            ([("Stray.cpp", "\n")], "updater/Stray.cpp: a source outside the layers"),
            ([("platform/Staging.h", '#include "updater/platform/StagedFile.h"\n'),
              ("platform/StagedFile.h", '#include "updater/platform/Staging.h"\n')], "include cycle: "),
            ([("report/Report.h", '#include "updater/report/Missing.h"\n')], "which does not exist"),
        ]
        for plants, offence in cases:
            with self.subTest(plants=plants):
                shutil.rmtree(self.updater)
                shutil.copytree(UPDATER, self.updater, ignore=shutil.ignore_patterns("*.txt"))
                for path, text in plants:
                    self.plant(path, text)
                status, out = check(self.updater)
                self.assertEqual(status, 1, out)
                self.assertIn(offence, out)


if __name__ == "__main__":
    unittest.main()
