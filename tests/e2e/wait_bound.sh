# How long a wait of the end-to-end scripts may last before it fails: a bound
# no load reaches, since a wait ends as soon as what it waits for shows. It
# stays below the tests' CTest timeouts, so that a failure still says what
# it waited for. Sourced by the drivers.
E2E_TIMEOUT=${E2E_TIMEOUT:-240}
