# The start page, Brotli-compressed at build time.
embed_file(ombrelta_app "${PROJECT_SOURCE_DIR}/assets/index.html" ombrelta::assets splash_page_compressed BROTLI)
