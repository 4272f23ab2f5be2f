#!/usr/bin/env python3
"""scripts/check-includes on the real tree and on copies of src/ with one fault each.

Usage: check_includes_test.py REPOSITORY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.getcwd()
CHECKER = os.path.join(REPOSITORY, "scripts", "check-includes")


def check(root):
    result = subprocess.run([CHECKER, "--root", root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def append(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


class CheckIncludes(unittest.TestCase):
    def test_the_tree_keeps_its_layering(self):
        status, output = check(REPOSITORY)
        self.assertEqual(status, 0, output)

    def test_a_fault_fails_the_check_and_is_named(self):
        # (what is changed, file, text appended, what the report must say)
        cases = [
            ("core includes the agent", "src/core/files.cpp", '#include "agent/server/listener.h"\n',
             'src/core/files.cpp:'),
            ("core includes the agent", "src/core/files.cpp", '#include "agent/server/listener.h"\n',
             "core -> agent/server"),
            ("portable code includes its platform", "src/agent/desktop/event_loop.cpp",
             '#include "agent/desktop/linux/status_notifier.h"\n', "agent/desktop -> agent/desktop/linux"),
            ("a lower layer includes the composition root", "src/agent/ui/home.cpp", '#include "agent/app/run.h"\n',
             "agent/ui -> agent/app"),
            ("a seam's user includes the interface", "src/agent/trust/keychain_notice.h",
             '#include "agent/desktop/dialog.h"\n', "agent/trust -> agent/desktop"),
            ("a folder outside the layering", "src/agent/newfolder/thing.cpp", '#include "core/log.h"\n',
             "src/agent/newfolder/ holds code but has no line"),
            ("a folder with two lines", "src/layers.txt", "\ncore: agent/app\n", "core has a line already"),
            ("an edge to an unknown folder", "src/layers.txt", "\nagent/extra: nowhere\n",
             "agent/extra may include nowhere, which has no line of its own"),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what=what, expected=expected), tempfile.TemporaryDirectory() as temp:
                shutil.copytree(os.path.join(REPOSITORY, "src"), os.path.join(temp, "src"))
                append(os.path.join(temp, path), text)
                status, output = check(temp)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)

    def test_an_edge_that_closes_a_cycle_is_refused(self):
        with tempfile.TemporaryDirectory() as temp:
            shutil.copytree(os.path.join(REPOSITORY, "src"), os.path.join(temp, "src"))
            layers = os.path.join(temp, "src", "layers.txt")
            with open(layers, encoding="utf-8") as f:
                text = f.read().replace("\ncore:\n", "\ncore: agent/l10n\n")
            with open(layers, "w", encoding="utf-8") as f:
                f.write(text)
            status, output = check(temp)
            self.assertEqual(status, 1, output)
            self.assertIn("the allowed edges form a cycle: core -> agent/l10n -> core", output)

    def test_what_a_folder_below_may_include_is_allowed_above(self):
        with tempfile.TemporaryDirectory() as temp:
            shutil.copytree(os.path.join(REPOSITORY, "src"), os.path.join(temp, "src"))
            # agent/app names neither agent/l10n nor core; it reaches both through the folders it names.
            append(os.path.join(temp, "src/agent/app/run.cpp"), '#include "agent/l10n/l10n.h"\n#include "core/log.h"\n')
            status, output = check(temp)
            self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
