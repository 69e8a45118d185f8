#!/usr/bin/env bash
# The layer check on small trees: each case writes one file with one include
# and says whether the check must pass or fail on it.
set -uo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cases=(
  # file                    include line                      expected
  "detect/A.cpp|#include \"base/Session.h\"|pass"
  "detect/A.cpp|#include \"detect/B.h\"|pass"
  "remove/A.cpp|#include \"settings/Settings.h\"|pass"
  "app/A.cpp|#include \"remove/DeNoise.h\"|pass"
  "app/window/A.cpp|#include \"app/Job.h\"|pass"
  "app/window/A.cpp|#include <QWidget>|pass"
  "detect/A.h|#include \"app/FrontEnd.h\"|fail"
  "remove/A.cpp|#include \"detect/Sox.h\"|fail"
  "report/A.cpp|  #  include \"audibility/X.h\"|fail"
  "settings/A.cpp|#include \"base/Process.h\"|fail"
  "base/A.cpp|#include \"detect/WavCheck.h\"|fail"
  "app/A.cpp|#include \"app/window/TonoclarMain.h\"|fail"
  "app/cli/A.cpp|#include \"app/window/DialogHooks.h\"|fail"
  "detect/A.cpp|#include \"tests/support/TestSupport.h\"|fail"
  "base/A.cpp|#include <QString>|fail"
  "app/A.cpp|#include <QtCore/QObject>|fail"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  rm -rf "${tree:?}"/*
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  if "$check" "$tree" >/dev/null; then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $file with '$line': expected $expected, got $got"
    failures=$((failures + 1))
  fi
done
# And the repository itself.
"$check" || { echo "FAILED: the repository breaks its layers"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "All ${#cases[@]} cases and the repository pass."
exit $((failures > 0))
