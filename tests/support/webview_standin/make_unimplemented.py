#!/usr/bin/env python3
"""Writes a header with, for each named WebView2 interface, a class `Unimplemented<I>` that
implements every method of I and of the interfaces it extends (IUnknown aside) by returning
E_NOTIMPL. The stand-in runtime derives from these and writes only the methods it serves.

usage: make_unimplemented.py WebView2.h OUTPUT INTERFACE...
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s+(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
METHOD = re.compile(r'virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def parameter_types(params):
    """The parameter list without the names, which the stubs do not use."""
    params = ' '.join(params.split())
    if params in ('', 'void'):
        return ''
    return ', '.join(re.sub(r'\s*\b\w+\s*$', '', p.strip()) for p in params.split(','))


def main():
    header, output, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    text = open(header, encoding='utf-8', errors='replace').read()
    interfaces = {}
    for name, base, body in INTERFACE.findall(text):
        methods = [(m, parameter_types(p)) for m, p in METHOD.findall(COMMENT.sub(" ", body))]
        interfaces[name] = (base, methods)

    def all_methods(name):
        base, methods = interfaces[name]
        return (all_methods(base) if base in interfaces else []) + methods

    lines = ['// Generated from WebView2.h by make_unimplemented.py: every method returns E_NOTIMPL.',
             '#pragma once', '', '#include "win32/webview2.h"', '', 'namespace standin {', '',
             'template <class I>', 'class Unimplemented;', '']
    for name in wanted:
        if name not in interfaces:
            sys.exit(f'make_unimplemented.py: no interface {name} in {header}')
        lines.append(f'template <>\nclass Unimplemented<{name}> : public {name} {{\npublic:')
        for method, params in all_methods(name):
            lines.append(f'    HRESULT STDMETHODCALLTYPE {method}({params}) override {{ return E_NOTIMPL; }}')
        lines.append('};\n')
    lines.append('}  // namespace standin')
    with open(output, 'w', encoding='utf-8') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
