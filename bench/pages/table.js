// Fills the page's table with 200 rows of contact-like data.
const body = document.querySelector("tbody");
const rows = [];
for (let i = 1; i <= 200; i++) {
  rows.push(`<tr><td>${i}</td><td>Contact ${i}</td><td>contact${i}@example.com</td>` +
            `<td>+49 30 ${String(1000000 + i * 7919).slice(0, 7)}</td><td>${(i * 37) % 100} %</td></tr>`);
}
body.innerHTML = rows.join("");
