// Whether the Node packages that the page tests import are installed here as package-lock.json
// has them. They come from `npm ci` in this folder, which scripts/setup runs; without them every
// page test would fail on its first import. Run by CTest before the page tests.
import { readFileSync } from "node:fs";

const here = new URL(".", import.meta.url);
const lock = JSON.parse(readFileSync(new URL("package-lock.json", here), "utf8"));
const problems = [];
for (const [path, locked] of Object.entries(lock.packages)) {
    if (!path.startsWith("node_modules/")) continue;
    let installed = null;
    try {
        installed = JSON.parse(readFileSync(new URL(`${path}/package.json`, here), "utf8")).version;
    } catch {
        // not installed
    }
    if (installed !== locked.version) {
        problems.push(`${path.slice("node_modules/".length)} ${locked.version} is ${installed ? `installed as ${installed}` : "not installed"}`);
    }
}
if (problems.length > 0) {
    console.error(`The page tests need their Node packages: run scripts/setup, or \`npm ci\` in tests/page.\n  ${problems.join("\n  ")}`);
    process.exit(1);
}
