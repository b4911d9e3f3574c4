<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>zotav &tav_version; - Access lists changed</title>
<!--#include file="style.html" -->
</head>
<body>
<header><h1>zotav &tav_version; &mdash; Access lists changed</h1></header>
<!--#include file="menu.html" -->
<main>
<p class="result">&tav_text;</p>
<p><a href="/admin/access_control.html">Back to the access lists</a></p>
</main>
<!--#include file="footer.html" -->
</body>
</html>
