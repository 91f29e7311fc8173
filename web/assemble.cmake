# Puts the page together: index.html with zimbrel.js inline, and ahead of it
# the worker script, as text the page starts its worker from: the figure's
# module (FIGURE, from Emscripten) followed by figure_worker.js. With WASM,
# the name of the module's .wasm beside the page, which the page fetches and
# compiles while the worker starts; without, the module holds its .wasm and
# the page is a single file, which works from file:// as well.
#
# cmake -D SOURCE=web -D FIGURE=figure.js -D PAGE=index.html
#       [-D WASM=figure.wasm] -P assemble.cmake
file(READ ${SOURCE}/index.html page)
file(READ ${SOURCE}/zimbrel.js page_script)
file(READ ${FIGURE} figure_module)
file(READ ${SOURCE}/figure_worker.js worker_script)
set(worker "${figure_module}\n${worker_script}")

# Inside a script element, HTML reads "</script" as its end and "<!--" as
# the start of an escape: neither may occur in what is inlined.
foreach(script page_script worker)
  foreach(breaker "</script" "<!--")
    string(FIND "${${script}}" "${breaker}" found)
    if(NOT found EQUAL -1)
      message(FATAL_ERROR "${script} holds ${breaker} and cannot be inlined")
    endif()
  endforeach()
endforeach()

set(tag "<script src=\"zimbrel.js\"></script>")
string(FIND "${page}" "${tag}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "index.html has no ${tag}")
endif()
set(wasm_attribute "")
if(WASM)
  set(wasm_attribute " data-wasm=\"${WASM}\"")
endif()
string(REPLACE "${tag}"
  "<script type=\"text/plain\" id=\"figure-worker\"${wasm_attribute}>${worker}</script>\n<script>${page_script}</script>"
  page "${page}")
file(WRITE ${PAGE} "${page}")
