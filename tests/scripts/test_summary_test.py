#!/usr/bin/python3
"""scripts/test.sh's counts: a test that skipped itself (ctest's "(Skipped)",
as the sanitizer build's tests that cannot run there do) is counted as
skipped and named above the summary, not counted as passed; without one the
summary keeps its plain form. Runs test.sh's own step and summary (sourced)
on a small ctest project of a passing, a failing and a skipping test.

  test_summary_test.py --source-dir DIR --build-dir DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import script_test_support  # noqa: E402

ARGS = None

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(counts LANGUAGES NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
"""


class SummaryTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarvik-summary-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        source = os.path.join(self.work, "project")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        self.build = os.path.join(self.work, "build")
        subprocess.run(["cmake", "-S", source, "-B", self.build], check=True, stdout=subprocess.DEVNULL)

    def summary(self, *ctest_args):
        script = ('source "$1"; shift; step tiny-tests ctest --test-dir "$@" >/dev/null; summary')
        done = subprocess.run(["bash", "-c", script, "bash", os.path.join(ARGS.source_dir, "scripts", "test.sh"),
                               self.build, *ctest_args],
                              env=dict(os.environ, TARVIK_BUILD_DIR=os.path.join(self.work, "tarvik-build")),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        self.assertEqual(done.stderr, "")
        return done.stdout.splitlines()

    def test_a_skipped_test_is_named_and_counted_as_skipped(self):
        lines = self.summary()
        self.assertEqual(lines[-2:], ["skipped: skips (tiny-tests)", "summary: 1 passed, 1 failed, 1 skipped"])
        self.assertIn("  FAIL tiny-tests (1/3 tests passed, 1 skipped)", "\n".join(lines))

    def test_without_a_skipped_test_the_summary_keeps_its_form(self):
        lines = self.summary("-E", "skips")
        self.assertEqual(lines[-1], "summary: 1 passed, 1 failed")
        self.assertFalse(any(line.startswith("skipped:") for line in lines), lines)


if __name__ == "__main__":
    script_test_support.main(sys.modules[__name__])
