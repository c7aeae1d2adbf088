// rotox_node's engine settings, made before its module is compiled: every function compiled by
// the baseline tier (Liftoff) at once, on the engine's compile threads while the module loads,
// rather than each at its first call on the run's own thread, inside the run.
require('v8').setFlagsFromString('--no-wasm-lazy-compilation');
// The host's PC_COLUMN_PATH reaches the program (a module sees only the environment it is given).
Module.preRun = [() => {
  if (process.env.PC_COLUMN_PATH !== undefined) ENV.PC_COLUMN_PATH = process.env.PC_COLUMN_PATH;
}];
