# The start page carries the service host for its fallback address, so it is configured from the
# deployment value before it is Brotli-compressed and embedded.
string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" service_authority "${OMBRELTA_SERVICE_ORIGIN}")
string(REGEX REPLACE "[:/].*$" "" OMBRELTA_SERVICE_HOST "${service_authority}")
# The host lands inside a script string of the page: allow host characters only.
if(NOT OMBRELTA_SERVICE_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "OMBRELTA_SERVICE_ORIGIN has no usable host: '${OMBRELTA_SERVICE_ORIGIN}'")
endif()
configure_file("${PROJECT_SOURCE_DIR}/assets/index.html.in" "${CMAKE_BINARY_DIR}/generated/assets/index.html" @ONLY)
embed_file(ombrelta_app "${CMAKE_BINARY_DIR}/generated/assets/index.html" ombrelta::assets splash_page_compressed BROTLI)

# The window icon: raw RGBA drawn by tools/make-window-icon, used in place.
embed_file(ombrelta_app "${PROJECT_SOURCE_DIR}/assets/window-icon.rgba" ombrelta::assets window_icon_pixels)
