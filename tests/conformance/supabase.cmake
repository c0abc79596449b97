# The official supabase-js client against nookling-server
# (tests/conformance/supabase, installed by scripts/npm-setup.sh).
nookling_test(NAME tst_supabase_conformance LABEL conformance
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/supabase/tst_supabase_conformance.cpp
    LIBS Qt6::Network Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
        "NOOKLING_SUPABASE_PEER_DIR=${CMAKE_CURRENT_LIST_DIR}/supabase"
    TIMEOUT 180)
add_dependencies(tst_supabase_conformance nookling-server)
