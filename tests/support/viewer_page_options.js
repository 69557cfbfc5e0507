// Runs the inline script of a viewer page (the last <script> element of the
// file named first) with a stand-in for the viewer, and prints the options
// the page gives the viewer as JSON: what the viewer would be asked to show.
// A tile source's own getTileUrl shows as the addresses it gives for the
// first tile of its smallest level and tile (1, 2) of its largest.
// A page whose script was cut short by its own text fails to run here.
"use strict";
const fs = require("fs");
const page = fs.readFileSync(process.argv[2], "utf8");
const start = page.lastIndexOf("<script>");
const end = page.indexOf("</script>", start);
if (start < 0 || end < 0) {
    console.error("no inline <script> element");
    process.exit(2);
}
let options = null;
globalThis.OpenSeadragon = (given) => { options = given; };
new Function(page.slice(start + "<script>".length, end))();
process.stdout.write(JSON.stringify(options, function (key, value) {
    if (typeof value !== "function") return value;
    return [value.call(this, this.minLevel, 0, 0), value.call(this, this.maxLevel, 1, 2)];
}));
