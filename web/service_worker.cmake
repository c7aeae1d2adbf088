# Writes the site's service worker: web/sw.js with the site's version (a hash of its files' names
# and contents) and the list of its files, to a temporary beside the target, renamed when whole.
#   cmake -DTEMPLATE=web/sw.js -DSITE=build-web/site -DFILES="a;b;..." -DOUTPUT=site/sw.js -P ...
cmake_minimum_required(VERSION 3.25)
file(READ ${TEMPLATE} text)
set(hashes "")
set(names "")
foreach(name ${FILES})
  file(SHA256 ${SITE}/${name} hash)
  string(APPEND hashes "${name} ${hash}\n")
  list(APPEND names "\"${name}\"")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 version)
list(JOIN names ", " names)
string(REPLACE "@VERSION@" ${version} text "${text}")
string(REPLACE "@FILES@" "[${names}]" text "${text}")
file(WRITE ${OUTPUT}.part "${text}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
