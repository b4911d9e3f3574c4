<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>zotav &tav_version; - Settings changed</title>
<!--#include file="style.html" -->
</head>
<body>
<header><h1>zotav &tav_version; &mdash; Settings changed</h1></header>
<!--#include file="menu.html" -->
<main>
<p class="result">&tav_text;</p>
<p><a href="/admin/configuration.html">Back to the settings</a></p>
</main>
<!--#include file="footer.html" -->
</body>
</html>
