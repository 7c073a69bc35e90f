#!/bin/bash
# ansible-test sanity of the collection in contrib/ansible, as far as it runs
# offline, and the two checks it would fill from the network run on
# Debian's own packages instead:
#
#   tests/ansible/sanity.sh COLLECTION
#
# ansible-test wants the collection under ansible_collections/NAMESPACE/NAME
# and fills a virtual environment from the network (pip) for each of the
# tests named in `networked` below; those are skipped. In their stead,
# validate-modules (the documentation against each module's arguments) runs
# through ansible-test's own validator on Debian's python3-voluptuous,
# honouring the collection's ignore file; pep8 through Debian's pycodestyle
# with ansible-test's settings; and ansible-doc, which must show each
# module without a word on standard error. Everything is written in a temporary folder
# outside any git work tree (ansible-test would take only the files git
# tracks), removed at the end.
set -euo pipefail

collection=$(realpath "$1")
python=/usr/bin/python3
networked=(ansible-doc import pep8 pylint runtime-metadata validate-modules
  yamllint)

work=$(mktemp -d "${TMPDIR:-/tmp}/station-ansible-sanity.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ansible_collections/station" "$work/home"
root=$work/ansible_collections/station/input
cp -r "$collection" "$root"
rm -rf "$root/tests/output"
cd "$root"
export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$work PYTHONPATH=$work

version=$($python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
skips=()
for test in "${networked[@]}"; do
  skips+=(--skip-test "$test")
done
echo "== ansible-test sanity --python $version, but for: ${networked[*]}"
ansible-test sanity --color no --python "$version" "${skips[@]}"

modules=(plugins/modules/*.py)
ansible_test=$($python -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')
echo "== validate-modules: ${modules[*]}"
$python "$ansible_test/_util/controller/sanity/validate-modules/validate.py" \
  --format json --arg-spec --collection ansible_collections/station/input \
  --collection-version "$(sed -n 's/^version: *//p' galaxy.yml)" \
  "${modules[@]}" >"$work/validate-modules.json" || [[ $? == 3 ]]
$python - "$work/validate-modules.json" tests/sanity/ignore-*.txt <<'EOF'
import json
import sys

found = json.load(open(sys.argv[1]))
ignored = set()
for name in sys.argv[2:]:
    for line in open(name):
        path, _, test = line.strip().partition(" ")
        if test.startswith("validate-modules:"):
            ignored.add((path, test.split(":", 1)[1]))
left = [(path, item) for path, report in sorted(found.items())
        for item in report["errors"] + report["warnings"]
        if (path, item["code"]) not in ignored]
for path, item in left:
    print("%s: %s: %s" % (path, item["code"], item["msg"]))
print("validate-modules: %d module(s), %d problem(s)" % (len(found), len(left)))
sys.exit(1 if left or not found else 0)
EOF

echo "== pep8: ${modules[*]}"
$python -m pycodestyle --max-line-length 160 --config /dev/null \
  --ignore "$(paste -sd, "$ansible_test/_util/controller/sanity/pep8/current-ignore.txt")" \
  "${modules[@]}"

names=()
for module in "${modules[@]}"; do
  names+=("station.input.$(basename "$module" .py)")
done
echo "== ansible-doc: ${names[*]}"
ansible-doc --json "${names[@]}" >"$work/doc.json" 2>"$work/doc.err"
if [[ -s $work/doc.err ]]; then
  cat "$work/doc.err"
  exit 1
fi
$python - "$work/doc.json" "${names[@]}" <<'EOF'
import json
import sys

shown = json.load(open(sys.argv[1]))
missing = [name for name in sys.argv[2:] if "options" not in shown.get(name, {}).get("doc", {})]
if missing:
    sys.exit("ansible-doc shows no options of " + ", ".join(missing))
print("ansible-doc: %d module(s) shown" % len(shown))
EOF
echo "sanity of station.input: passed"
