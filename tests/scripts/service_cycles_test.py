#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/lib/service-cycles.py finds a circle of includes between service subsystems.

    service_cycles_test.py <service-cycles.py script>
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = ""


def tree(files):
    folder = tempfile.TemporaryDirectory()
    for path, text in files.items():
        file = pathlib.Path(folder.name, path)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text, encoding="utf-8")
    return folder


def check(files):
    with tree(files) as root:
        result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr


class ServiceCyclesTest(unittest.TestCase):
    def test_circles_and_layers(self):
        cases = [
            ("layers", {
                "app/services/library/store.h": "",
                "app/services/ingest/scan.cpp": '#include "app/services/library/store.h"\n',
                "app/services/cloud/sync.cpp": '#include "app/services/ingest/scan.h"\n',
            }, 0),
            ("two through sources", {
                "app/services/ingest/scan.cpp": '#include "app/services/cloud/relay.h"\n',
                "app/services/cloud/sync.cpp": '#include "app/services/ingest/thumbs.h"\n',
            }, 1),
            ("three round", {
                "app/services/ingest/a.h": '#include "app/services/cloud/b.h"\n',
                "app/services/cloud/b.h": '#include "app/services/query/c.h"\n',
                "app/services/query/c.h": '  #  include "app/services/ingest/a.h"\n',
            }, 1),
            ("own folder and other layers", {
                "app/services/cloud/a.cpp": '#include "app/services/cloud/b.h"\n#include "app/utils/log.h"\n',
                "app/services/cloud/b.h": '#include "app/models/item.h"\n',
            }, 0),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                code, output = check(files)
                self.assertEqual(code, expected, output)

    def test_names_the_includes_that_close_the_circle(self):
        code, output = check({
            "app/services/ingest/scan.cpp": '#include "app/services/cloud/relay.h"\n',
            "app/services/cloud/sync.cpp": '#include "app/services/ingest/thumbs.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn("cloud <-> ingest", output)
        self.assertIn("app/services/ingest/scan.cpp: app/services/cloud/relay.h", output)
        self.assertIn("app/services/cloud/sync.cpp: app/services/ingest/thumbs.h", output)


if __name__ == "__main__":
    SCRIPT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
