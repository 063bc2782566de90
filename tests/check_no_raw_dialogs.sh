#!/bin/sh
# Every box and picker must go through the Prompter, so tests can answer it. Only the Qt
# implementation of the Prompter may use Qt's dialogs directly.
src=${1:?source folder}
hits=$(grep -rnE 'QMessageBox|QInputDialog|QFileDialog' "$src" --include='*.cpp' --include='*.h' | grep -v 'src/app/widgets/qt_prompter\.')
if [ -n "$hits" ]; then
  echo "Raw Qt dialogs outside the Qt prompter:"
  echo "$hits"
  exit 1
fi
echo "no raw dialogs: 1 passed, 0 failed"
