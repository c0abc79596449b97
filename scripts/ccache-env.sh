# Sourced by the build scripts: compile through ccache when it is installed,
# with paths taken relative to the checkout, so a rebuild in another clone or
# build folder (CI's fresh clone, the sanitizer tree) reuses what was compiled.
CCACHE_CMAKE_ARGS=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  CCACHE_CMAKE_ARGS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
