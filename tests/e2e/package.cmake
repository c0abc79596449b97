# The Debian packages built from this tree, installed with apt and removed
# (root or passwordless sudo; skipped otherwise). One test at a time holds dpkg.
add_test(NAME e2e_package_install COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_install.sh)
set_tests_properties(e2e_package_install PROPERTIES LABELS "package;e2e" TIMEOUT 240
    SKIP_RETURN_CODE 77 RESOURCE_LOCK dpkg
    ENVIRONMENT "NOOKLING_BUILD_DIR=${CMAKE_BINARY_DIR};NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
