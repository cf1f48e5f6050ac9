#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/setup: what it cannot install itself stops it at once, with a message saying what to do.

    setup_check_test.py <scripts/setup>

Each case runs a copy of the script in a scratch checkout with `--check`, on a PATH that holds
only the commands it uses, so that the dotnet client (or apt) is there or not as the case needs.
Nothing is installed or downloaded: `--check` ends after the checks.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SETUP_SCRIPT = ""

# The commands the checks run; each case links these into a folder of its own and uses it as PATH.
TOOLS = ["bash", "env", "dirname", "grep", "sed", "tr", "id", "dpkg-query", "apt-get"]

# A dotnet client that lists what it is given for its SDKs.
FAKE_DOTNET = """#!/bin/sh
if [ "$1" = "--list-sdks" ]; then printf '%s' "$SDKS"; exit 0; fi
echo "fake dotnet: $*" >&2; exit 1
"""


class SetupCheckTest(unittest.TestCase):
    def run_check(self, dotnet_sdks=None, onnxruntime=False, featurizer=False, without=()):
        """Runs `setup --check`; dotnet_sdks None means no dotnet client at all; onnxruntime and
        featurizer: the NuGet packages already fetched into .cache."""
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "scripts"))
            setup = os.path.join(folder, "scripts", "setup")
            shutil.copy(SETUP_SCRIPT, setup)
            if onnxruntime:
                package = os.path.join(folder, ".cache", "onnxruntime", "microsoft.ml.onnxruntime", "1.31.1")
                for part in ("runtimes/linux-x64/native/libonnxruntime.so", "build/native/include/onnxruntime_c_api.h"):
                    os.makedirs(os.path.dirname(os.path.join(package, part)), exist_ok=True)
                    open(os.path.join(package, part), "w").close()
            if featurizer:
                models = os.path.join(folder, ".cache", "resnet18", "microsoft.ml.dnnimagefeaturizer.resnet18", "0.23.1",
                                      "tools", "DnnImageModels")
                for part in ("ResNet18Onnx/ResNet18.onnx", "ResNetPrepOnnx/ResNetPreprocess.onnx"):
                    os.makedirs(os.path.dirname(os.path.join(models, part)), exist_ok=True)
                    open(os.path.join(models, part), "w").close()
            tools = os.path.join(folder, "bin")
            os.makedirs(tools)
            for tool in TOOLS:
                if tool not in without:
                    os.symlink(shutil.which(tool), os.path.join(tools, tool))
            if dotnet_sdks is not None:
                with open(os.path.join(tools, "dotnet"), "w") as fake:
                    fake.write(FAKE_DOTNET)
                os.chmod(os.path.join(tools, "dotnet"), 0o755)
            environment = {"PATH": tools, "SDKS": dotnet_sdks or ""}
            result = subprocess.run([setup, "--check"], capture_output=True, text=True, env=environment, timeout=120)
            return result.returncode, result.stdout, result.stderr

    def test_missing_prerequisites_stop_it_before_anything_else(self):
        cases = {
            "no_dotnet_client": (dict(dotnet_sdks=None), ["the dotnet client", "Before you start"]),
            "a_dotnet_client_without_an_sdk": (dict(dotnet_sdks=""), ["dotnet --list-sdks", "Before you start"]),
            "not_a_debian_system": (dict(dotnet_sdks="8.0.100 [/usr/share/dotnet/sdk]\n", without=("apt-get",)),
                                    ["not a Debian system"]),
            "onnx_runtime_fetched_but_not_the_featurizer": (dict(dotnet_sdks=None, onnxruntime=True),
                                                            ["the dotnet client", "image featurizer"]),
        }
        for name, (arguments, phrases) in cases.items():
            with self.subTest(name):
                code, out, err = self.run_check(**arguments)
                self.assertEqual(code, 1, out + err)
                self.assertIn("setup: cannot go on:", err)
                for phrase in phrases:
                    self.assertIn(phrase, err)
                # Stopped at the checks: nothing was installed or fetched.
                self.assertNotIn("installing", out + err)
                self.assertNotIn("fetching", out)

    def test_present_prerequisites_let_it_go_on(self):
        cases = {
            "dotnet_client_with_an_sdk": dict(dotnet_sdks="8.0.100 [/usr/share/dotnet/sdk]\n"),
            "nuget_packages_already_fetched_need_no_dotnet": dict(dotnet_sdks=None, onnxruntime=True, featurizer=True),
        }
        for name, arguments in cases.items():
            with self.subTest(name):
                code, out, err = self.run_check(**arguments)
                self.assertEqual(code, 0, out + err)
                self.assertIn("setup: prerequisites present", out)


if __name__ == "__main__":
    SETUP_SCRIPT = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
