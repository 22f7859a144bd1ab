"""The CI examples in docs/ci/ do what they say: their shard commands, run as CI would run them (every
matrix entry, every index of the Indexed Job), and their merge, give the report of one whole run."""
import os
import re
import subprocess
import tempfile
import shutil
import unittest
import xml.etree.ElementTree as ET

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def cases(report):
    """Each test case as (file, name, virtual time, outcome): what must not depend on the sharding."""
    out = []
    for case in ET.parse(report).getroot().iter("testcase"):
        failure = case.find("failure")
        out.append((case.get("classname"), case.get("name"), case.get("time"),
                    None if failure is None else failure.get("message")))
    return out


class CiExamples(unittest.TestCase):
    def setUp(self):
        # A working folder laid out as a checkout, so the examples' relative paths hold and what they
        # write stays out of the tree.
        self.folder = tempfile.mkdtemp(prefix="vboard_ci_")
        self.addCleanup(shutil.rmtree, self.folder)
        os.symlink(os.path.join(ROOT, "tests"), os.path.join(self.folder, "tests"))

    def bash(self, command, env=None):
        command = command.replace("./vboard ", os.path.join(ROOT, "vboard") + " ")
        run = subprocess.run(["bash", "-c", command], cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=1800, env=dict(os.environ, **(env or {})))
        self.assertIn(run.returncode, (0,), f"{command}\n{run.stderr[-3000:]}")
        return run

    def whole_run(self, options=""):
        self.bash("./vboard scenario tests/scenarios/*.yaml --quiet --junit whole.xml " + options)
        return cases(os.path.join(self.folder, "whole.xml"))

    def test_github_matrix_and_merge_job(self):
        with open(os.path.join(ROOT, "docs", "ci", "github-actions.yml")) as f:
            workflow = yaml.safe_load(f)
        jobs = workflow["jobs"]
        shards = jobs["shard"]["strategy"]["matrix"]["shard"]
        for shard in shards:
            for step in jobs["shard"]["steps"]:
                if "run" in step:
                    self.bash(step["run"].replace("${{ matrix.shard }}", str(shard)))
        for step in jobs["merge"]["steps"]:
            if "run" in step:
                self.bash(step["run"])
        # The shards ran the images built for coverage, and so does the whole run they are held against.
        self.assertEqual(cases(os.path.join(self.folder, "scenarios.xml")), self.whole_run("--coverage whole"))
        self.assertTrue(os.path.exists(os.path.join(self.folder, "coverage", "html", "index.html")))

    def test_kubernetes_indexed_job(self):
        with open(os.path.join(ROOT, "docs", "ci", "kubernetes-job.yaml")) as f:
            job = yaml.safe_load(f)
        self.assertEqual(job["spec"]["completionMode"], "Indexed")
        container = job["spec"]["template"]["spec"]["containers"][0]
        command = container["args"][0].replace("/reports/", os.path.join(self.folder, ""))
        for index in range(job["spec"]["completions"]):
            self.bash(command, {"JOB_COMPLETION_INDEX": str(index)})
        self.bash("./vboard junit-merge scenarios.xml scenarios-*.xml")
        self.assertEqual(cases(os.path.join(self.folder, "scenarios.xml")), self.whole_run())

    def test_dockerfile_builds_with_the_script_and_runs_the_suite(self):
        with open(os.path.join(ROOT, "Dockerfile")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^FROM debian:bookworm$")
        self.assertIn('CMD ["./vboard", "test"]', text)
        # The command it builds with, as the image runs it.
        build = re.search(r"(?ms)^RUN (.*?)(?:\\\n\s*&&|$)", text).group(1).strip()
        self.bash(build)


if __name__ == "__main__":
    unittest.main()
