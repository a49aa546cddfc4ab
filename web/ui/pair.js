// Two pictures of one window side by side at their own pixel sizes (the Qt host's and the
// page's), each under its caption: pair.html?a=URL&b=URL&captionA=...&captionB=....
const query = new URLSearchParams(location.search);
const loads = [];
for (const side of ['a', 'b']) {
    const url = query.get(side);
    if (!url) {
        continue;
    }
    const figure = document.createElement('figure');
    const img = document.createElement('img');
    img.src = url;
    img.alt = query.get(`caption${side.toUpperCase()}`) || side;
    const caption = document.createElement('figcaption');
    caption.textContent = img.alt;
    figure.append(caption, img);
    document.body.appendChild(figure);
    loads.push(img.decode());
}
await Promise.all(loads);
document.documentElement.dataset.ready = 'true';
