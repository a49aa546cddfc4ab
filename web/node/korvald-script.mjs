// node korvald-script.mjs [--dir DIR] [--list] SCRIPT: the WebAssembly build of korvald-script,
// with the same arguments, transcript and exit status as the native program.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
require('./korvald-script.core.js');
