# Makes the single-file page, which works from file:// too: the page script
# inline, and the worker script (the figure's module, its .wasm inside, and
# figure_worker.js) as text that the page turns into the worker.
# cmake -D SOURCE=web -D FIGURE=figure-inline.js -D OUTPUT=zimbrel.html -P single_file.cmake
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
string(REPLACE "${tag}"
  "<script type=\"text/plain\" id=\"figure-worker\">${worker}</script>\n<script>${page_script}</script>"
  page "${page}")
file(WRITE ${OUTPUT} "${page}")
