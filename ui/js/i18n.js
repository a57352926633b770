// Interface text in English and Arabic. Arabic switches the whole document to
// right-to-left.

const STRINGS = {
  en: {
    'nav.label': 'Library sections',
    'nav.folders': 'Folders',
    'nav.audio': 'Audio',
    'nav.video': 'Videos',
    'nav.settings': 'Settings',
    'title.folders': 'Library',
    'title.audio': 'All audio',
    'title.video': 'All videos',
    'crumbs.label': 'Folder path',
    'crumbs.root': 'Library',
    'search.label': 'Search by title',
    'search.placeholder': 'Search',
    'action.import': 'Import files',
    'action.playAll': 'Play all',
    'list.folders': { one: '{n} folder', other: '{n} folders' },
    'list.files': { one: '{n} file', other: '{n} files' },
    'list.matches': { one: '{n} match', other: '{n} matches' },
    'row.openFolder': 'Open folder {name}',
    'empty.firstTitle': 'Your library is empty',
    'empty.firstText': 'Put music and videos in the Kova folder, or import files you keep elsewhere.',
    'empty.folderTitle': 'Nothing here yet',
    'empty.folderText': 'This folder has no music or videos.',
    'empty.audioTitle': 'No audio yet',
    'empty.audioText': 'Songs, podcasts and audiobooks you add will show up here.',
    'empty.videoTitle': 'No videos yet',
    'empty.videoText': 'Videos you add will show up here.',
    'empty.searchTitle': 'No matches',
    'empty.searchText': 'Nothing is called “{q}”.',
    'player.nowPlaying': 'Now playing',
    'player.open': 'Open player: {title}',
    'player.close': 'Close player',
    'player.play': 'Play',
    'player.pause': 'Pause',
    'player.previous': 'Previous',
    'player.next': 'Next',
    'player.back10': 'Back 10 seconds',
    'player.forward10': 'Forward 10 seconds',
    'player.seek': 'Position',
    'player.seekValue': '{pos} of {dur}',
    'player.speed': 'Playback speed',
    'player.speedButton': 'Speed {x}',
    'player.queue': 'Queue',
    'player.queueCount': { one: '{n} item', other: '{n} items' },
    'player.current': 'Playing now',
    'sleep.title': 'Sleep timer',
    'sleep.off': 'Off',
    'sleep.minutes': '{n} min',
    'sleep.custom': 'Minutes',
    'sleep.set': 'Set',
    'sleep.remaining': 'Stops in {time}',
    'sleep.button': 'Sleep timer',
    'sleep.buttonActive': 'Sleep timer, stops in {time}',
    'video.close': 'Close video',
    'video.nativeTitle': 'Opening in the system player',
    'video.nativeText': 'This video can’t play here, so it opens in the system’s video player.',
    'settings.title': 'Settings',
    'settings.appearance': 'Appearance',
    'settings.language': 'Language',
    'settings.theme': 'Theme',
    'theme.system': 'System',
    'theme.light': 'Light',
    'theme.dark': 'Dark',
    'settings.playback': 'Playback',
    'settings.rememberSpeed': 'Remember playback speed',
    'settings.rememberSpeedHint': 'Start at the speed you used last.',
    'settings.resume': 'Resume where you left off',
    'settings.resumeHint': 'Each file continues from its last position.',
    'settings.haptic': 'Vibrate on taps',
    'settings.hapticHint': 'Short feedback when you tap a control.',
    'settings.library': 'Library',
    'settings.rescan': 'Rescan library',
    'settings.systemSettings': 'Open system settings',
    'settings.diagnostics': 'Diagnostics',
    'toast.updated': 'Library updated',
    'toast.rescanning': 'Looking for new files…',
    'toast.openFailed': 'That file could not be opened',
    'size.unit.B': 'B',
  },
  ar: {
    'nav.label': 'أقسام المكتبة',
    'nav.folders': 'المجلدات',
    'nav.audio': 'الصوتيات',
    'nav.video': 'الفيديو',
    'nav.settings': 'الإعدادات',
    'title.folders': 'المكتبة',
    'title.audio': 'كل الصوتيات',
    'title.video': 'كل الفيديوهات',
    'crumbs.label': 'مسار المجلد',
    'crumbs.root': 'المكتبة',
    'search.label': 'البحث بالعنوان',
    'search.placeholder': 'بحث',
    'action.import': 'استيراد ملفات',
    'action.playAll': 'تشغيل الكل',
    'list.folders': { zero: 'لا مجلدات', one: 'مجلد واحد', two: 'مجلدان', few: '{n} مجلدات', many: '{n} مجلدًا', other: '{n} مجلد' },
    'list.files': { zero: 'لا ملفات', one: 'ملف واحد', two: 'ملفان', few: '{n} ملفات', many: '{n} ملفًا', other: '{n} ملف' },
    'list.matches': { zero: 'لا نتائج', one: 'نتيجة واحدة', two: 'نتيجتان', few: '{n} نتائج', many: '{n} نتيجة', other: '{n} نتيجة' },
    'row.openFolder': 'فتح المجلد {name}',
    'empty.firstTitle': 'مكتبتك فارغة',
    'empty.firstText': 'ضع الموسيقى والفيديوهات في مجلد كوفا، أو استورد ملفات تحفظها في مكان آخر.',
    'empty.folderTitle': 'لا شيء هنا بعد',
    'empty.folderText': 'لا يحتوي هذا المجلد على موسيقى أو فيديوهات.',
    'empty.audioTitle': 'لا صوتيات بعد',
    'empty.audioText': 'ستظهر هنا الأغاني والبودكاست والكتب الصوتية التي تضيفها.',
    'empty.videoTitle': 'لا فيديوهات بعد',
    'empty.videoText': 'ستظهر هنا الفيديوهات التي تضيفها.',
    'empty.searchTitle': 'لا نتائج',
    'empty.searchText': 'لا يوجد شيء باسم «{q}».',
    'player.nowPlaying': 'قيد التشغيل',
    'player.open': 'فتح المشغّل: {title}',
    'player.close': 'إغلاق المشغّل',
    'player.play': 'تشغيل',
    'player.pause': 'إيقاف مؤقت',
    'player.previous': 'السابق',
    'player.next': 'التالي',
    'player.back10': 'رجوع ١٠ ثوانٍ',
    'player.forward10': 'تقديم ١٠ ثوانٍ',
    'player.seek': 'الموضع',
    'player.seekValue': '{pos} من {dur}',
    'player.speed': 'سرعة التشغيل',
    'player.speedButton': 'السرعة {x}',
    'player.queue': 'قائمة التشغيل',
    'player.queueCount': { zero: 'لا عناصر', one: 'عنصر واحد', two: 'عنصران', few: '{n} عناصر', many: '{n} عنصرًا', other: '{n} عنصر' },
    'player.current': 'يُشغَّل الآن',
    'sleep.title': 'مؤقت النوم',
    'sleep.off': 'إيقاف',
    'sleep.minutes': '{n} د',
    'sleep.custom': 'الدقائق',
    'sleep.set': 'ضبط',
    'sleep.remaining': 'يتوقف بعد {time}',
    'sleep.button': 'مؤقت النوم',
    'sleep.buttonActive': 'مؤقت النوم، يتوقف بعد {time}',
    'video.close': 'إغلاق الفيديو',
    'video.nativeTitle': 'يُفتح في مشغّل النظام',
    'video.nativeText': 'لا يمكن تشغيل هذا الفيديو هنا، لذا سيُفتح في مشغّل الفيديو الخاص بالنظام.',
    'settings.title': 'الإعدادات',
    'settings.appearance': 'المظهر',
    'settings.language': 'اللغة',
    'settings.theme': 'السمة',
    'theme.system': 'حسب النظام',
    'theme.light': 'فاتحة',
    'theme.dark': 'داكنة',
    'settings.playback': 'التشغيل',
    'settings.rememberSpeed': 'تذكّر سرعة التشغيل',
    'settings.rememberSpeedHint': 'ابدأ بآخر سرعة استخدمتها.',
    'settings.resume': 'المتابعة من حيث توقفت',
    'settings.resumeHint': 'يكمل كل ملف من آخر موضع وصلت إليه.',
    'settings.haptic': 'اهتزاز عند اللمس',
    'settings.hapticHint': 'استجابة قصيرة عند لمس أي عنصر تحكم.',
    'settings.library': 'المكتبة',
    'settings.rescan': 'إعادة فحص المكتبة',
    'settings.systemSettings': 'فتح إعدادات النظام',
    'settings.diagnostics': 'التشخيص',
    'toast.updated': 'تم تحديث المكتبة',
    'toast.rescanning': 'جارٍ البحث عن ملفات جديدة…',
    'toast.openFailed': 'تعذّر فتح هذا الملف',
    'size.unit.B': 'بايت',
  },
};

export const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'ar', name: 'العربية' },
];

let lang = 'en';

// Plural categories of the two languages (CLDR rules for whole numbers),
// without the cost of an Intl.PluralRules on the first screen.
export function pluralCategory(code, n) {
  if (code !== 'ar') return n === 1 ? 'one' : 'other';
  const r = n % 100;
  if (n === 0) return 'zero';
  if (n === 1) return 'one';
  if (n === 2) return 'two';
  if (r >= 3 && r <= 10) return 'few';
  if (r >= 11 && r <= 99) return 'many';
  return 'other';
}

// The stored choice wins; otherwise the system language decides.
export function resolveLanguage(choice, systemLanguages = navigator.languages || [navigator.language]) {
  if (choice === 'ar' || choice === 'en') return choice;
  const first = String(systemLanguages?.[0] || navigator.language || 'en').toLowerCase();
  return first === 'ar' || first.startsWith('ar-') ? 'ar' : 'en';
}

export function setLanguage(code) {
  lang = code === 'ar' ? 'ar' : 'en';
  const root = document.documentElement;
  root.lang = lang;
  root.dir = lang === 'ar' ? 'rtl' : 'ltr';
}

export function language() {
  return lang;
}

// Latin digits in both languages keep times and sizes uniform.
export function locale() {
  return lang === 'ar' ? 'ar-u-nu-latn' : 'en';
}

export function t(key, vars) {
  let text = STRINGS[lang][key] ?? STRINGS.en[key] ?? key;
  if (typeof text === 'object') {
    const n = Number(vars?.n ?? 0);
    text = text[pluralCategory(lang, n)] ?? text.other;
  }
  if (vars) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
  return text;
}

// Static markup names its text by key: data-i18n (text), data-i18n-label
// (accessible name), data-i18n-title (tooltip), data-i18n-ph (placeholder).
export function translateTree(root) {
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.getAttribute('data-i18n'));
  for (const node of root.querySelectorAll('[data-i18n-label]')) node.setAttribute('aria-label', t(node.getAttribute('data-i18n-label')));
  for (const node of root.querySelectorAll('[data-i18n-title]')) node.setAttribute('title', t(node.getAttribute('data-i18n-title')));
  for (const node of root.querySelectorAll('[data-i18n-ph]')) node.setAttribute('placeholder', t(node.getAttribute('data-i18n-ph')));
}
