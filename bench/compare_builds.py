#!/usr/bin/python3
"""Whole documents through two builds: every page of every file, as page text, zone text and
KIVML, from kivprobe A and kivprobe B; prints each file whose output differs (and which output),
then a count. A change that must not change output shows "0 different"; one that should lists the
pages it changed, for a person to score.

    bench/compare_builds.py OLD/tools/kivprobe NEW/tools/kivprobe [DIR_OR_FILES...] [-j N]

DIR defaults to ../shared/corpus (with its INDEX.tsv passwords) plus ../shared/pages."""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, '..', '..', 'shared')


def passwords(corpus):
    out = {}
    index = os.path.join(corpus, 'INDEX.tsv')
    if os.path.exists(index):
        with open(index, encoding='utf-8', errors='replace') as f:
            for line in f:
                cols = line.rstrip('\n').split('\t')
                if len(cols) >= 3 and cols[2] and cols[0] != 'file':
                    out[cols[0]] = cols[2]
    return out


def run(probe, args, timeout):
    try:
        p = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return 'timeout', b'', b''


def outputs(probe, path, password, timeout):
    pw = ['--password', password] if password else []
    res = {}
    for name, args in (('page', ['text', path] + pw),
                       ('zone', ['text', path, '--granularity', 'zone'] + pw),
                       ('kivml', ['kivml', path, '--clock', 'D:20260101000000Z'] + pw)):
        res[name] = run(probe, args, timeout)
    return res


def split_pages(data):
    return data.split(b'\f')


def compare(old, new, path, password, timeout):
    a = outputs(old, path, password, timeout)
    b = outputs(new, path, password, timeout)
    diffs = []
    for name in ('page', 'zone', 'kivml'):
        if a[name] != b[name]:
            what = name
            if name != 'kivml' and a[name][0] == b[name][0]:
                pa, pb = split_pages(a[name][1]), split_pages(b[name][1])
                changed = [str(i + 1) for i in range(max(len(pa), len(pb)))
                           if (pa[i] if i < len(pa) else None) != (pb[i] if i < len(pb) else None)]
                if changed:
                    what += ' pages ' + ','.join(changed[:20]) + ('...' if len(changed) > 20 else '')
                else:
                    what += ' stderr'
            elif a[name][0] != b[name][0]:
                what += ' status %s->%s' % (a[name][0], b[name][0])
            diffs.append(what)
    return path, diffs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('old')
    ap.add_argument('new')
    ap.add_argument('paths', nargs='*')
    ap.add_argument('-j', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout', type=int, default=300)
    args = ap.parse_args()
    files = []
    pw = {}
    roots = args.paths or [os.path.join(SHARED, 'corpus'), os.path.join(SHARED, 'pages')]
    for r in roots:
        if os.path.isdir(r):
            pw.update(passwords(r))
            files += sorted(os.path.join(r, f) for f in os.listdir(r) if f.lower().endswith('.pdf'))
        elif os.path.isfile(r):
            files.append(r)
    if not files:
        print('compare_builds: no files', file=sys.stderr)
        return 2
    different = 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as ex:
        futs = [ex.submit(compare, args.old, args.new, f, pw.get(os.path.basename(f)), args.timeout)
                for f in files]
        for fut in futs:
            path, diffs = fut.result()
            if diffs:
                different += 1
                print('%s: %s' % (os.path.relpath(path), '; '.join(diffs)), flush=True)
    print('files %d, %d different' % (len(files), different))
    return 0


if __name__ == '__main__':
    sys.exit(main())
