#!/bin/sh
# The DLLs export exactly their plain names, and on i686 every export
# removes its own arguments: each of its returns is "ret 4*N" for the N
# 32-bit arguments the export takes (the .def file's @ suffix).
set -e
objdump="$1"
shift
status=0
for pair in "$@"; do
    dll="${pair%%=*}"
    def="${pair#*=}"
    want=$(grep -E '^    [A-Za-z_]+@[0-9]+$' "$def" | sed 's/^ *//' | sort)
    names=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\t\[ *[0-9]*\] //p' | sort)
    if [ "$names" != "$(echo "$want" | sed 's/@.*//' | sort)" ]; then
        echo "$dll: exports differ from $def:"; echo "$names"; status=1
    fi
    for entry in $want; do
        name="${entry%@*}"
        bytes="${entry#*@}"
        # The function's body in the disassembly, up to the next symbol.
        rets=$("$objdump" -d --no-show-raw-insn "$dll" |
            awk -v sym="<_${entry}>:" '$2 == sym {on = 1; next}
                on && /^[0-9a-f]+ </ {exit}
                on && $2 == "ret" {print $NF}')
        # Without arguments a tail call in place of a return is as good.
        if [ -z "$rets" ] && [ "$bytes" != 0 ]; then
            echo "$dll: $name: no return found"; status=1; continue
        fi
        for r in $rets; do
            if [ "$r" = ret ]; then got=0; else got=$(( ${r#\$} )); fi
            if [ "$got" != "$bytes" ]; then
                echo "$dll: $name returns with ret $r, wants $bytes"; status=1
            fi
        done
    done
done
exit $status
