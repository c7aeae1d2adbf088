// rotox_node's engine settings, made before its module is compiled: every function compiled by
// the baseline tier (Liftoff) at once, on the engine's compile threads while the module loads,
// rather than each at its first call on the run's own thread, inside the run.
require('v8').setFlagsFromString('--no-wasm-lazy-compilation');
