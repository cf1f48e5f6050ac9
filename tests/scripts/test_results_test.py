#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/lib/test-results.py: a skipped case is counted, and fails CI unless the README names it.

    test_results_test.py <skip_report_probe program> <test-results.py script>

The probe is a real GoogleTest program (one case passes, one skips, one is disabled), so the
script is tried on the report GoogleTest writes.
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

PROBE = ""
SCRIPT = ""

README_HEAD = "# Project\n\n### Tests that may skip\n\n"
README_TAIL = "\n### Another section\n\n- `SkipReportProbe.SkipsForWantOfATool`: listed elsewhere\n"


class TestResultsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.reports = pathlib.Path(self.folder.name, "reports")
        self.reports.mkdir()
        subprocess.run([PROBE, f"--gtest_output=json:{self.reports}/probe.json"],
                       check=True, capture_output=True, timeout=60)

    def tearDown(self):
        self.folder.cleanup()

    def run_script(self, listed, *extra):
        readme = pathlib.Path(self.folder.name, "README.md")
        readme.write_text(README_HEAD + listed + README_TAIL, encoding="utf-8")
        result = subprocess.run([sys.executable, SCRIPT, str(self.reports), str(readme), *extra],
                                capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr

    def test_counts_ran_and_skipped_cases_but_not_disabled_ones(self):
        code, output = self.run_script("")
        self.assertEqual(code, 0, output)
        self.assertIn("test cases: 1 ran, 1 skipped", output)
        self.assertIn("SkipReportProbe.SkipsForWantOfATool", output)

    def test_a_skip_fails_ci_unless_its_own_section_names_it(self):
        cases = [
            ("", 1),  # named only under another heading
            ("- `SkipReportProbe.SkipsForWantOfATool`: the probe's tool is missing\n", 0),
            ("- `SkipReportProbe.*`: the whole probe may skip\n", 0),
            ("- `SkipReportProbe.Skips`: a name that only starts the same\n", 1),
        ]
        for listed, expected in cases:
            with self.subTest(listed=listed):
                code, output = self.run_script(listed, "--strict")
                self.assertEqual(code, expected, output)

    def test_an_unreadable_report_fails_ci(self):
        pathlib.Path(self.reports, "cut.json").write_text('{"testsuites": [', encoding="utf-8")
        code, output = self.run_script("- `SkipReportProbe.*`: listed\n", "--strict")
        self.assertEqual(code, 1, output)
        self.assertIn("unreadable report: cut.json", output)


if __name__ == "__main__":
    PROBE, SCRIPT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
