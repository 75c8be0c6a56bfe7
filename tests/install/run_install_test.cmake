# Installs the engine component, builds the outside game project against it
# and runs the game. Every step must succeed.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok\n${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --component engine --prefix ${WORK}/prefix)
if(NOT EXISTS ${WORK}/prefix/include/sonorquill/sonorquill.h)
  message(FATAL_ERROR "the public header was not installed")
endif()
if(EDITOR)
  run_step("asset database" ${MAKE_DB} ${WORK}/assets.db ${WORK})
  run_step("editor --build-bank" ${CMAKE_COMMAND} -E chdir ${WORK}
           ${EDITOR} --db ${WORK}/assets.db --build-bank ${WORK}/game.sqb)
else()
  run_step("bank" ${MAKE_BANK} ${WORK}/game.sqb)
endif()
run_step("configure game" ${CMAKE_COMMAND} -S ${GAME_SOURCE} -B ${WORK}/game-build
         -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${WORK}/prefix)
run_step("build game" ${CMAKE_COMMAND} --build ${WORK}/game-build)
run_step("run game" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=dummy ${WORK}/game-build/sq_game ${WORK}/game.sqb)
