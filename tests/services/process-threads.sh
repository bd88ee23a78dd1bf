# Sourced by the test services and the shell tests: the threads of a process that stopped
# answering, with what each waits for.

# Prints every thread's stack (25 frames at most, 400 lines in all) of process $1 on standard
# output, when it runs and a debugger is at hand; gdb is bounded to 60 s.
process_threads() {
    local pid=$1
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && command -v gdb >/dev/null || return 0
    timeout 60 gdb -p "$pid" -batch -nx -ex 'thread apply all -ascending bt 25' 2>/dev/null |
        grep -E '^(Thread |#)' | head -n 400
}
