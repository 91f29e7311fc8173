# Puts the page together: index.html with zimbrel.js inline, and the worker
# script as the figure's module (FIGURE, from Emscripten) followed by
# figure_worker.js. Either as the site's files, the page (PAGE) beside the
# worker script (WORKER) and the module's .wasm, or, without WORKER, as one
# file that carries the worker script too, its module holding its .wasm,
# which works from file:// as well.
#
# cmake -D SOURCE=web -D FIGURE=figure.js -D PAGE=index.html
#       [-D WORKER=figure_worker.js] -P assemble.cmake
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
set(scripts "<script>${page_script}</script>")
if(WORKER)
  file(WRITE ${WORKER} "${worker}")
else()
  set(scripts "<script type=\"text/plain\" id=\"figure-worker\">${worker}</script>\n${scripts}")
endif()
string(REPLACE "${tag}" "${scripts}" page "${page}")
file(WRITE ${PAGE} "${page}")
