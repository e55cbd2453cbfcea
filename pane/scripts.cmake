# The page scripts of the framework and its plug-ins, compiled into the pane library.
embed_file(pane "${PROJECT_SOURCE_DIR}/pane/js/core.js" pane::scripts core)
foreach(plugin deep-link fs notification opener os process shell updater)
  string(REPLACE "-" "_" symbol "${plugin}")
  embed_file(pane "${PROJECT_SOURCE_DIR}/pane/plugins/${symbol}/page.js" pane::scripts ${symbol})
endforeach()
