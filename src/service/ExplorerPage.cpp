#include "service/ExplorerPage.h"

// The masters the service offers, each with its feature codes on demand.
std::string ExplorerPage() {
  return R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>qelc serve</title>
<style>
body { font-family: sans-serif; margin: 2em; }
td, th { padding: 0.2em 1em; text-align: left; }
</style>
</head>
<body>
<h1>Master programs</h1>
<table>
<thead><tr><th>Name</th><th>Size</th><th>Modified</th></tr></thead>
<tbody id="masters"></tbody>
</table>
<p id="error"></p>
<script>
fetch('api/masters').then(function (r) { return r.json(); }).then(function (data) {
  var body = document.getElementById('masters');
  (data.masters || []).forEach(function (m) {
    var row = document.createElement('tr');
    [m.name, String(m.size), m.modified].forEach(function (text) {
      var cell = document.createElement('td');
      cell.textContent = text;
      row.appendChild(cell);
    });
    row.dataset.master = m.name;
    body.appendChild(row);
  });
}).catch(function (e) {
  document.getElementById('error').textContent = 'The masters cannot be listed: ' + e;
});
</script>
</body>
</html>
)page";
}
