// The "Backups..." dialog: the backups this browser keeps for this site, each by the name the
// desktop gives it, to download or to restore.
//
// openBackupsDialog(container, {backups, download(name), restore(path), persistent, sessionOnly})
// backups: [{name, path, size, modified}] as listBackups() gives them; persistent: whether the
// browser agreed to keep the site's storage (undefined: not asked); sessionOnly: the browser
// keeps no files at all. Returns {element, close()}; `closed` settles once it is closed.

function sizeText(bytes) {
    return bytes < 1024 ? `${bytes} bytes` : `${(bytes / 1024).toFixed(1)} KB`;
}

function timeText(ms) {
    const d = new Date(ms);
    return Number.isFinite(d.getTime()) ? d.toLocaleString() : '';
}

function whereText(persistent, sessionOnly) {
    if (sessionOnly) {
        return 'This browser cannot keep files for this site: these backups last only until this '
            + 'page is closed. Download those you want to keep.';
    }
    const kept = persistent === true
        ? 'The browser has agreed to keep this storage.'
        : 'The browser may clear this storage when it runs short of room or when you clear the '
            + 'site\'s data.';
    return 'Backups are kept in this browser\'s storage for this site, and nowhere else. '
        + `${kept} Download the backups you want to keep for good.`;
}

export function openBackupsDialog(container, { backups = [], download, restore, persistent,
    sessionOnly = false } = {}) {
    const dialog = document.createElement('dialog');
    dialog.className = 'k-backups';
    const title = document.createElement('h2');
    title.id = `k-backups-title-${Math.random().toString(36).slice(2)}`;
    title.textContent = 'Backups';
    dialog.setAttribute('aria-labelledby', title.id);
    dialog.appendChild(title);

    const where = document.createElement('p');
    where.className = 'k-backups-where';
    where.textContent = whereText(persistent, sessionOnly);
    dialog.appendChild(where);

    if (backups.length === 0) {
        const none = document.createElement('p');
        none.className = 'k-backups-none';
        none.textContent = 'No backups yet. One is made before each settings load and each update.';
        dialog.appendChild(none);
    } else {
        const list = document.createElement('ul');
        list.setAttribute('aria-label', 'Backups, newest first');
        for (const b of backups) {
            const item = document.createElement('li');
            item.dataset.path = b.path;
            const name = document.createElement('span');
            name.className = 'k-backup-name';
            name.textContent = b.name;
            const facts = document.createElement('span');
            facts.className = 'k-backup-facts';
            facts.textContent = ` ${timeText(b.modified)}, ${sizeText(b.size)} `;
            const get = document.createElement('button');
            get.type = 'button';
            get.textContent = 'Download';
            get.setAttribute('aria-label', `Download ${b.name}`);
            get.addEventListener('click', () => download?.(b.name));
            const back = document.createElement('button');
            back.type = 'button';
            back.textContent = 'Restore';
            back.setAttribute('aria-label', `Restore ${b.name}`);
            back.addEventListener('click', () => {
                // The load flow asks its own question over the page; this dialog makes way.
                close();
                restore?.(b.path);
            });
            item.append(name, facts, get, back);
            list.appendChild(item);
        }
        dialog.appendChild(list);
    }

    const shut = document.createElement('button');
    shut.type = 'button';
    shut.textContent = 'Close';
    shut.setAttribute('aria-label', 'Close');
    shut.addEventListener('click', () => close());
    const row = document.createElement('p');
    row.appendChild(shut);
    dialog.appendChild(row);

    let finish;
    const closed = new Promise((ok) => {
        finish = ok;
    });
    let open = true;
    function close() {
        if (!open) {
            return;
        }
        open = false;
        if (dialog.open) {
            dialog.close();
        }
        dialog.remove();
        finish();
    }
    // A modal dialog's Escape is its cancel; close() rather than the browser's own, so that the
    // element goes and the promise settles whichever way it was closed.
    dialog.addEventListener('cancel', (e) => {
        e.preventDefault();
        close();
    });
    dialog.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
            e.preventDefault();
            close();
        }
    });
    dialog.addEventListener('close', () => close());

    container.appendChild(dialog);
    dialog.showModal();
    (dialog.querySelector('li button') || shut).focus();
    return { element: dialog, close, closed };
}
