#!/bin/bash
# Run inside the Debian 13 system by tests/debian/debian13.sh, in the clone
# at /root/arvel. The lines that begin with "==" are its summary.
set -euo pipefail
cd /root/arvel
# A run stopped during an installation leaves dpkg to finish it.
dpkg --configure -a
echo "== $(. /etc/os-release && echo "$PRETTY_NAME"), glibc $(ldd --version | head -1 | awk '{print $NF}')"

bash scripts/demo.sh
[ -s build/arvel_demo.png ]
echo "== the demo ran: $(octave-cli --version | head -1), $(g++ --version | head -1)," \
  "nanoflann $(dpkg-query -W -f='${Version}' libnanoflann-dev)"

bash scripts/setup.sh linux
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DARVEL_WERROR=ON \
  -DARVEL_BUILD_TESTS=ON -DARVEL_BUILD_BENCH=OFF > /dev/null
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure -j"$(nproc)") | tee build/ctest.log
echo "== $(grep 'tests passed' build/ctest.log)"

g++ -O2 -o build/libm_probe tests/debian/libm_probe.cpp
build/libm_probe > build/libm_probe.txt

ARVEL_SETUP_DRY_RUN=1 bash scripts/setup.sh test
echo "== every package of the test command's list is known to apt here"
